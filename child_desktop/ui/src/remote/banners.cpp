#include "remote/banners.h"

#include "remote/rc_texts.h"
#include "widgets/overlay.h"
#include "widgets/style.h"

#include "wdn/i18n.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace wdn::ui {

namespace {

const QColor kOrange(0xF5, 0x7C, 0x00);
const QColor kGreen(0x2E, 0x7D, 0x32);

void paint(QFrame* banner, const QColor& colour)
{
    banner->setAutoFillBackground(true);
    QPalette p = banner->palette();
    p.setColor(QPalette::Window, colour);
    p.setColor(QPalette::WindowText, Qt::white);
    banner->setPalette(p);
    banner->setFixedHeight(kBannerHeight);
}

// White buttons with text in the banner's colour.
QString buttonSheet(const QColor& colour)
{
    return QStringLiteral("QLabel { color: white; }"
                          " QPushButton, QToolButton { background: white; color: %1; border: none; border-radius: 6px;"
                          " padding: 4px 10px; font-weight: bold; }")
        .arg(colour.name());
}

QPushButton* labelButton(const QIcon& icon, const QString& text, const char* name, std::function<void()> action,
                         QWidget* parent, bool capped = false)
{
    auto* b = new QPushButton(icon, QString(), parent);
    b->setObjectName(name);
    // A capped label follows the banner's one-line rule; the others are shown whole.
    const QFontMetrics fm(b->font());
    b->setText(capped ? fm.elidedText(text, Qt::ElideRight, kBannerLabelWidth) : text);
    b->setProperty("label", b->text());
    b->setToolTip(text);
    QObject::connect(b, &QPushButton::clicked, parent, [action = std::move(action)] {
        if (action) action();
    });
    return b;
}

// A narrow button showing only an icon, with a tooltip.
QToolButton* iconButton(const QIcon& icon, const QString& tooltip, const char* name, std::function<void()> action,
                        QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setIcon(icon);
    b->setToolTip(tooltip);
    QObject::connect(b, &QToolButton::clicked, parent, [action = std::move(action)] {
        if (action) action();
    });
    return b;
}

// In a narrow banner (the lock screen of a small window) buttons with an icon show the icon
// alone, so that the banner's own text keeps the room to say who is connected.
class CompactLabels : public QObject {
public:
    explicit CompactLabels(QWidget* banner) : QObject(banner) { banner->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize) {
            const bool compact = static_cast<QWidget*>(watched)->width() < kCompactBannerWidth;
            for (auto* b : watched->findChildren<QPushButton*>())
                if (!b->icon().isNull() && b->property("label").isValid())
                    b->setText(compact ? QString() : b->property("label").toString());
        }
        return false;
    }

private:
    static constexpr int kCompactBannerWidth = 560;
};

QLabel* iconLabel(Glyph glyph, QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setPixmap(glyphPixmap(glyph, Qt::white, 24));
    return l;
}

// "Receiving …: name (46%)": a long name gives way, the percentage stays.
ElidedLabel::Fitter keepingTheEnd(const char* key, const QString& name, long long pct)
{
    return [key, name, pct](const QFontMetrics& fm, int width) {
        const QString rest = qrk(key, {{"name", QString()}, {"pct", pct}});
        const int room = width - fm.horizontalAdvance(rest);
        if (room < fm.horizontalAdvance(QStringLiteral("W\u2026")))
            return fm.elidedText(qrk(key, {{"name", name}, {"pct", pct}}), Qt::ElideRight, width);
        return qrk(key, {{"name", fm.elidedText(name, Qt::ElideMiddle, room)}, {"pct", pct}});
    };
}

}  // namespace

RemoteBanner::RemoteBanner(const std::optional<std::string>& by, const Json& state, RemoteBannerActions actions,
                           QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("remoteBanner"));
    new CompactLabels(this);
    paint(this, kOrange);
    setStyleSheet(buttonSheet(kOrange));

    const Json transfers = state.is_object() && state.contains("transfers") && state["transfers"].is_array()
                               ? state["transfers"]
                               : Json::array();
    const Json notice = state.is_object() && state.contains("notice") && state["notice"].is_object() ? state["notice"] : Json();
    std::optional<QString> path;
    if (notice.is_object() && notice.contains("path") && notice["path"].is_string())
        path = QString::fromStdString(notice["path"].get<std::string>());

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 2, 8, 2);
    row->addWidget(iconLabel(Glyph::ScreenShare, this));

    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    const QString title = by && !by->empty() ? qct("c.rcBy", {{"by", *by}}) : qct("c.rc");
    // Both lines are cut to the width the banner has (the lock screen may be narrow).
    auto* titleLabel = new ElidedLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("rcTitle"));
    QFont bold = titleLabel->font();
    bold.setBold(true);
    titleLabel->setFont(bold);
    texts->addWidget(titleLabel);

    QString line;
    ElidedLabel::Fitter fitter;
    bool lineBold = true;
    auto text = [](const Json& v) { return v.is_string() ? v.get<std::string>() : json::textForm(v); };
    if (!transfers.empty()) {
        const Json& first = transfers[0];
        const double progress = first.is_object() && first.contains("progress") && first["progress"].is_number()
                                    ? first["progress"].get<double>()
                                    : 0.0;
        const bool in = first.is_object() && first.value("dir", Json()) == Json("in");
        const char* key = in ? "rc.receiving" : "rc.sending";
        const QString name = QString::fromStdString(
            first.is_object() && first.contains("name") ? text(first["name"]) : std::string());
        const auto pct = static_cast<long long>(std::lround(progress * 100));
        line = qrk(key, {{"name", name}, {"pct", pct}});
        fitter = keepingTheEnd(key, name, pct);
    } else if (notice.is_object()) {
        const bool in = notice.value("dir", Json()) == Json("in");
        line = qrk(in ? "rc.received" : "rc.sent", {{"name", notice.contains("name") ? text(notice["name"]) : std::string()}});
    } else {
        line = qct("c.rcSub");
        lineBold = false;
    }
    m_lineText = line;
    QLabel* lineLabel = nullptr;
    if (lineBold) {
        auto* elided = new ElidedLabel(line, this);
        if (fitter) elided->setFitter(fitter);
        elided->setFont(bold);
        lineLabel = elided;
    } else {
        // What the parents can do and that it is logged: read whole, on two smaller lines
        // when one is not enough.
        lineLabel = new QLabel(this);
        lineLabel->setTextFormat(Qt::PlainText);
        lineLabel->setWordWrap(true);
        lineLabel->setText(line);
        QFont small = lineLabel->font();
        small.setPointSizeF(small.pointSizeF() * 0.8);
        lineLabel->setFont(small);
    }
    lineLabel->setObjectName(QStringLiteral("rcLine"));
    lineLabel->setToolTip(plainToolTip(path ? *path : line));
    texts->addWidget(lineLabel);
    row->addLayout(texts, 1);

    if (!transfers.empty()) {
        // While transfers run only the process with the session can cancel them.
        if (actions.cancel) row->addWidget(labelButton({}, qrk("rc.cancel"), "rcCancel", actions.cancel, this, true));
        return;
    }
    if (path) {
        const QString p = *path;
        auto openFolder = actions.openFolder;
        auto openFile = actions.openFile;
        row->addWidget(labelButton(glyphIcon(Glyph::Folder, kOrange, 18), qrk("rc.openFolder"), "rcOpenFolder",
                                   [openFolder, p] { if (openFolder) openFolder(p); }, this));
        row->addWidget(iconButton(glyphIcon(Glyph::OpenFile, kOrange, 18), qrk("rc.openFile"), "rcOpenFile",
                                  [openFile, p] { if (openFile) openFile(p); }, this));
        row->addWidget(iconButton(glyphIcon(Glyph::Upload, kOrange, 18), qrk("rc.sendFile"), "rcSendFile", actions.sendFile, this));
    } else {
        auto* send = labelButton(glyphIcon(Glyph::Upload, kOrange, 18), qrk("rc.sendFile"), "rcSendFile", actions.sendFile, this);
        row->addWidget(send);
    }
}

FileNoticeBanner::FileNoticeBanner(const QString& name, const QString& path, FileNoticeActions actions, QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("fileNoticeBanner"));
    new CompactLabels(this);
    paint(this, kGreen);
    setStyleSheet(buttonSheet(kGreen));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 4, 8, 4);
    row->addWidget(iconLabel(Glyph::DownloadDone, this));
    auto* text = new QLabel(this);
    text->setObjectName(QStringLiteral("noticeText"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setMaximumHeight(2 * text->fontMetrics().lineSpacing() + 2);
    text->setText(qrk("rc.gotFile", {{"name", name}}));
    text->setToolTip(plainToolTip(path));
    row->addWidget(text, 1);
    row->addWidget(labelButton(glyphIcon(Glyph::Folder, kGreen, 18), qrk("rc.openFolder"), "noticeOpenFolder",
                               actions.openFolder, this));
    row->addWidget(iconButton(glyphIcon(Glyph::OpenFile, kGreen, 18), qrk("rc.openFile"), "noticeOpenFile",
                              actions.openFile, this));
    row->addWidget(iconButton(glyphIcon(Glyph::Close, kGreen, 18), qrk("rc.close"), "noticeClose",
                              actions.close, this));
}

}  // namespace wdn::ui
