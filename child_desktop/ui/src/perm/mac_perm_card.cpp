#include "perm/mac_perm_card.h"

#include "wdn/i18n.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <map>

namespace wdn::ui {

namespace {

const std::map<std::string, std::pair<const char*, const char*>>& cardTexts()
{
    // key -> (English, Vietnamese)
    static const std::map<std::string, std::pair<const char*, const char*>> texts{
        {"title", {"Turn these on once so every feature works",
                   "Hãy bật các quyền này một lần để mọi tính năng hoạt động"}},
        {"help",
         {"Click \"Open settings\", then turn on Wardlyn in System Settings › Privacy & Security. A green check "
          "appears here once it is on (it can take a few seconds). If the switch is already on but there is no "
          "green check, it belongs to an earlier install: select Wardlyn, click − to remove it, then click \"Open "
          "settings\" again and turn on the new entry.",
          "Bấm \"Mở cài đặt\", rồi bật Wardlyn trong Cài đặt hệ thống › Quyền riêng tư & Bảo mật. Dấu tích xanh sẽ "
          "hiện ở đây khi quyền đã bật (có thể mất vài giây). Nếu công tắc đã bật mà chưa có dấu tích xanh, đó là mục "
          "của lần cài đặt trước: chọn Wardlyn, bấm − để xóa, rồi bấm \"Mở cài đặt\" lần nữa và bật mục mới."}},
        {"next", {"Turn on next permission", "Bật quyền tiếp theo"}},
        {"open", {"Open settings", "Mở cài đặt"}},
        {"mic", {"Microphone (to talk with your parents)", "Micrô (để nói chuyện với bố mẹ)"}},
        {"cam", {"Camera (when your parents view the camera)", "Camera (khi bố mẹ xem camera)"}},
        {"screen",
         {"Screen & System Audio Recording (screen view, screenshots)",
          "Ghi màn hình và âm thanh hệ thống (xem màn hình, chụp màn hình)"}},
        {"ax",
         {"Accessibility, called \"Device Control and Data Access\" on macOS 27 (remote mouse and keyboard)",
          "Trợ năng, trên macOS 27 gọi là \"Điều khiển thiết bị và truy cập dữ liệu\" (chuột và bàn phím từ xa)"}},
        {"auto",
         {"Automation: Wardlyn › turn on Safari / Google Chrome (blocks Shorts, Reels, web log)",
          "Tự động hóa: Wardlyn › bật Safari / Google Chrome (chặn Shorts, Reels, nhật ký web)"}},
    };
    return texts;
}

const char* const kItemKeys[] = {"mic", "cam", "screen", "ax", "auto"};

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

}  // namespace

QString permCardText(const std::string& key)
{
    const auto it = cardTexts().find(key);
    if (it == cardTexts().end()) return QString::fromStdString(key);
    return QString::fromUtf8(coreLanguage() == "vi" ? it->second.second : it->second.first);
}

MacPermCard::MacPermCard(QWidget* parent) : MacPermCard(Deps{}, parent) {}

MacPermCard::MacPermCard(Deps deps, QWidget* parent) : QFrame(parent), m_deps(std::move(deps))
{
    if (!m_deps.timers) m_deps.timers = &qtTimers();
    if (!m_deps.poll) m_deps.poll = [](std::function<void(PermAll)> done) { MacPerm::all(std::move(done)); };
    if (!m_deps.openSettings) m_deps.openSettings = [](const std::string& key) { MacPerm::openSettings(key); };
    setObjectName(QStringLiteral("macPermCard"));
    setFrameShape(QFrame::StyledPanel);
    m_layout = new QVBoxLayout(this);
    setVisible(false);
    connect(&AutomationState::instance(), &AutomationState::changed, this, &MacPermCard::rebuild);
    poll();
    schedule();
}

MacPermCard::~MacPermCard() { m_deps.timers->cancel(m_timer); }

void MacPermCard::schedule()
{
    QPointer<MacPermCard> self(this);
    m_timer = m_deps.timers->start(kPollMs, [self] {
        if (!self) return;
        self->schedule();
        self->poll();
    });
}

void MacPermCard::poll()
{
    QPointer<MacPermCard> self(this);
    m_deps.poll([self](PermAll all) {
        if (!self || self->m_record == all) return;  // same rows: no flicker every 4 s
        self->m_record = all;
        self->rebuild();
    });
}

std::vector<MacPermCard::Item> MacPermCard::items() const
{
    if (!m_record) return {};
    const auto automation = AutomationState::instance().value();
    return {{"mic", m_record->mic},
            {"cam", m_record->cam},
            {"screen", m_record->screen},
            {"ax", m_record->ax},
            {"auto", automation != std::optional<bool>(false)}};
}

std::string MacPermCard::nextKey() const
{
    for (const auto& item : items())
        if (!item.granted) return item.key;
    return {};
}

void MacPermCard::rebuild()
{
    // The old rows go at once from the tree; deleting waits for the event loop, as a click on
    // one of them may still be on the stack.
    if (m_body) {
        m_body->hide();
        m_body->setParent(nullptr);
        m_body->deleteLater();
        m_body = nullptr;
    }
    const std::string next = nextKey();
    m_showing = !next.empty();
    setVisible(m_showing);
    if (!m_showing) return;

    m_body = new QWidget(this);
    m_layout->addWidget(m_body);
    auto* layout = new QVBoxLayout(m_body);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget* const body = m_body;
    auto* title = plainLabel(permCardText("title"), body);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    auto* help = plainLabel(permCardText("help"), body);
    QFont small = help->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    help->setFont(small);
    layout->addWidget(help);

    auto* main = new QPushButton(permCardText("next"), body);
    main->setObjectName(QStringLiteral("permNext"));
    connect(main, &QPushButton::clicked, this, [this, next] { m_deps.openSettings(next); });
    layout->addWidget(main);

    for (const auto& item : items()) {
        auto* row = new QHBoxLayout();
        auto* mark = plainLabel(item.granted ? QStringLiteral("✓") : QStringLiteral("○"), body);
        mark->setObjectName(QStringLiteral("mark_") + QString::fromStdString(item.key));
        mark->setWordWrap(false);
        if (item.granted) mark->setStyleSheet(QStringLiteral("color: #2e7d32;"));
        row->addWidget(mark);
        row->addWidget(plainLabel(permCardText(item.key), body), 1);
        if (!item.granted) {
            auto* open = new QPushButton(permCardText("open"), body);
            open->setObjectName(QStringLiteral("open_") + QString::fromStdString(item.key));
            open->setFlat(true);
            connect(open, &QPushButton::clicked, this, [this, key = item.key] { m_deps.openSettings(key); });
            row->addWidget(open);
        }
        layout->addLayout(row);
    }
}

}  // namespace wdn::ui
