#include "chat_relay.h"

#include "backend_paths.h"
#include "log.h"

#include <QString>

namespace wdn::agent {

namespace {
const QString kChatFile = QStringLiteral("chat.json");
}  // namespace

std::string relayText(const Json& request, const char* key)
{
    auto it = request.find(key);
    if (it == request.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : json::textForm(*it);
}

std::optional<std::string> messageText(const Json& request)
{
    const QString text = QString::fromStdString(relayText(request, "text")).trimmed();
    if (text.size() > kMaxMessageChars) return std::nullopt;
    return text.toStdString();
}

std::string noteText(const Json& request)
{
    QString text = QString::fromStdString(relayText(request, "text")).trimmed();
    if (text.size() > kMaxMessageChars) {
        // Cut as the app cuts: never inside a surrogate pair.
        qsizetype cut = kMaxMessageChars;
        if (text.at(cut - 1).isHighSurrogate()) --cut;
        text.truncate(cut);
    }
    return text.toStdString();
}

ChatRelay::ChatRelay(RelayContext& ctx)
    : m_ctx(ctx),
      m_queue(
          ctx, QStringLiteral("chat-"), QString::fromLatin1(paths::kChat), kChatPerMinute, QStringLiteral("tin nhắn"),
          [](const Json& request) -> Outgoing {
              const auto text = messageText(request);
              if (!text) return Outgoing{std::nullopt, kTooLongStatus};
              if (text->empty()) return {};
              return Outgoing{Json{{"text", *text}}};
          },
          [this](const Json&, const Json& answer) { applyChat(answer); },
          [this](const QString& name, const Json& request, int status) {
              noteRefused(m_refused, name, noteText(request), status, m_ctx.nowIso());
          },
          [this] { writeChat(); })
{
}

void ChatRelay::load()
{
    const auto old = readRelayFile(m_ctx, kChatFile);
    if (!old) return;
    m_messages = messagesFrom(old->value("messages", Json()));
    trimMessages(m_messages);
}

void ChatRelay::reload()
{
    fetchFromBackend(m_ctx, paths::kChat, QStringLiteral("lịch sử trò chuyện"), m_live.token(),
                     [this, held = messageIds(m_messages)](const Json& answer) {
                         const Json list = answer.value("messages", Json());
                         if (!list.is_array()) return;
                         std::vector<Json> history = messagesFrom(list);
                         keepArrivedMeanwhile(history, m_messages, held);
                         m_messages = std::move(history);
                         writeChat();
                     });
}

void ChatRelay::applyChat(const Json& message)
{
    if (!message.is_object()) return;
    if (insertMessage(m_messages, message)) writeChat();
}

void ChatRelay::writeChat()
{
    trimMessages(m_messages);
    Json doc{{"messages", Json(m_messages)}, {"updatedAt", m_ctx.freshStamp(m_lastStampMs)}};
    if (!m_refused.empty()) doc["refused"] = Json(m_refused);
    QString why;
    if (!writeRelayFile(m_ctx, kChatFile, doc, &why)) logLine(QStringLiteral("Không ghi được chat.json: %1").arg(why));
}

}  // namespace wdn::agent
