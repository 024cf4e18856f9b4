#include "call/call_texts.h"

#include "wdn/i18n.h"

#include <array>
#include <vector>

namespace wdn::ui {

namespace {

struct Text {
    std::string_view key, en, vi;
};

constexpr std::array<Text, 30> kTexts{{
    {"button", "Call your parents in the app", "Gọi bố mẹ qua app"},
    {"title", "Call your parents", "Gọi bố mẹ"},
    {"pick", "Choose who to call:", "Chọn người con muốn gọi:"},
    {"none", "No one to call yet. Ask your parents to open the Parent app once.",
     "Chưa có ai để gọi. Nhờ bố mẹ mở app Phụ huynh một lần."},
    {"video", "Video call", "Gọi video"},
    {"audio", "Audio call", "Gọi thoại"},
    {"back", "Back", "Quay lại"},
    {"ringing", "Calling {name}…", "Đang gọi {name}…"},
    {"videoCall", "Video call", "Cuộc gọi video"},
    {"audioCall", "Audio call", "Cuộc gọi thoại"},
    {"cancel", "Cancel call", "Huỷ cuộc gọi"},
    {"again", "Call again", "Gọi lại"},
    {"noAnswer", "No answer yet. Try again later or send a message.",
     "Bố mẹ chưa nghe máy. Con thử lại sau hoặc nhắn tin nhé."},
    {"declined", "{name} is busy right now. Send a message or call again later.",
     "{name} đang bận, chưa nghe được. Con nhắn tin hoặc gọi lại sau nhé."},
    {"failed", "Couldn't call (no internet?). Please try again.", "Không gọi được (máy đang mất mạng?). Con thử lại nhé."},
    {"connecting", "Connecting…", "Đang nối…"},
    {"inCall", "In call with {name}", "Đang gọi với {name}"},
    {"mute", "Mute", "Tắt mic"},
    {"unmute", "Unmute", "Bật mic"},
    {"camOff", "Camera off", "Tắt camera"},
    {"camOn", "Camera on", "Bật camera"},
    {"end", "End", "Kết thúc"},
    {"noMedia", "Can't open this computer's camera / microphone.", "Không mở được camera / micro của máy này."},
    {"parents", "Parents", "Bố mẹ"},
    {"mainButton", "Call your parents", "Gọi bố mẹ"},
    {"incomingVideo", "{name} is video calling", "{name} đang gọi video"},
    {"incomingAudio", "{name} is calling", "{name} đang gọi"},
    {"answer", "Answer", "Nghe"},
    {"answerAudio", "Audio only", "Chỉ nghe tiếng"},
    {"decline", "Decline", "Từ chối"},
}};

}  // namespace

QString callTextIn(std::string_view lang, std::string_view key, const QString& name)
{
    QString text = QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
    for (const auto& t : kTexts)
        if (t.key == key) {
            const std::string_view v = lang == "vi" ? t.vi : t.en;
            text = QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size()));
        }
    return text.replace(QStringLiteral("{name}"), name);
}

QString callText(std::string_view key, const QString& name)
{
    return callTextIn(coreLanguage(), key, name);
}

QString callButtonLabel()
{
    return callText("button");
}

QString callMainLabel()
{
    return callText("mainButton");
}

const std::vector<std::string_view>& callTextKeys()
{
    static const std::vector<std::string_view> keys = [] {
        std::vector<std::string_view> k;
        for (const auto& t : kTexts) k.push_back(t.key);
        return k;
    }();
    return keys;
}

}  // namespace wdn::ui
