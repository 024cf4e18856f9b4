#include "remote/strips.h"

#include "remote/banners.h"
#include "remote/rc_texts.h"
#include "remote/received_files.h"
#include "remote/remote_control.h"
#include "wdn/platform/file_opener.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace wdn::ui {

namespace {

constexpr QSize kStripMinimumSize{320, 34};

// The strip column: reports, on every layout pass, the height the window offers its content
// (the column's own first sizes come before the window's and say nothing about it). In strip
// mode the whole area moves the window when dragged (the strip has no title bar).
class StripColumn : public QWidget {
public:
    StripColumn(std::function<void(double)> onHeight, platform::WindowController* moves, QWidget* parent)
        : QWidget(parent), m_onHeight(std::move(onHeight)), m_window(moves)
    {
        setObjectName(QStringLiteral("strips"));
        setProperty("movesWindow", moves != nullptr);
    }

protected:
    void resizeEvent(QResizeEvent* e) override
    {
        QWidget::resizeEvent(e);
        if (m_onHeight && isVisible()) m_onHeight(window()->height());
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        if (!m_window || e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
        m_dragFrom = e->globalPosition().toPoint();
        m_frameAtPress = m_window->frame();
        e->accept();
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (!m_window || !m_dragFrom || !(e->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(e);
        m_window->setFrame(m_frameAtPress.translated(e->globalPosition().toPoint() - *m_dragFrom));
        e->accept();
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (!m_dragFrom) return QWidget::mouseReleaseEvent(e);
        m_dragFrom.reset();
        e->accept();
    }

private:
    std::function<void(double)> m_onHeight;
    platform::WindowController* m_window = nullptr;
    std::optional<QPoint> m_dragFrom;
    QRect m_frameAtPress;
};

SessionStrips::FilePicker systemFilePicker()
{
    return [](const QString& title, std::function<void(std::optional<QString>)> done) {
        auto* dialog = new QFileDialog(nullptr, title);
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        auto answered = std::make_shared<bool>(false);
        QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [done, answered](const QString& path) {
            *answered = true;
            done(path.isEmpty() ? std::nullopt : std::optional(path));
        });
        QObject::connect(dialog, &QFileDialog::finished, dialog, [done, answered](int) {
            if (!*answered) done(std::nullopt);
        });
        dialog->open();
        dialog->raise();
        dialog->activateWindow();
    };
}

}  // namespace

SessionStrips::SessionStrips(WindowHost& page, RemoteControl& remote, Deps deps, QObject* parent)
    : QObject(parent), m_page(page), m_remote(remote), m_deps(std::move(deps))
{
    if (!m_deps.pickFile) m_deps.pickFile = systemFilePicker();
    if (m_deps.receivedDir.isEmpty()) m_deps.receivedDir = receivedFilesDir();
    page.hooks().strips = [this](QWidget* parent) { return strips(parent); };
    page.hooks().refreshStrips = [this] { refresh(); };
    connect(&remote, &RemoteControl::changed, this, [this] { refresh(); });
}

SessionStrips::~SessionStrips()
{
    *m_alive = false;
    if (m_noticeTimer) m_deps.timers.cancel(m_noticeTimer);
}

void SessionStrips::addStrip(Strip strip)
{
    m_extra.push_back(std::move(strip));
}

int SessionStrips::shownCount() const
{
    int count = (m_fileNotice ? 1 : 0) + (m_remote.offer() ? 1 : 0);
    for (const auto& s : m_extra)
        if (s.shown && s.shown()) ++count;
    return count;
}

void SessionStrips::clearFileNotice()
{
    if (m_noticeTimer) m_deps.timers.cancel(m_noticeTimer);
    m_noticeTimer = 0;
    m_fileNotice.reset();
}

void SessionStrips::refresh()
{
    const Json& banner = m_remote.banner();
    const Json notice = banner.is_object() && banner.contains("notice") ? banner["notice"] : Json();
    if (!m_remote.offer()) {
        if (m_pendingNotice) {
            m_fileNotice = std::move(m_pendingNotice);
            m_pendingNotice.reset();
            if (m_noticeTimer) m_deps.timers.cancel(m_noticeTimer);
            std::weak_ptr<bool> alive = m_alive;
            m_noticeTimer = m_deps.timers.start(kNoticeMs, [this, alive] {
                if (alive.expired()) return;
                m_noticeTimer = 0;
                m_fileNotice.reset();
                refresh();
            });
        }
    } else {
        clearFileNotice();
        // The last incoming file of the session wins.
        if (notice.is_object() && notice.value("dir", Json()) == Json("in") && notice.contains("path") &&
            notice["path"].is_string())
            m_pendingNotice = notice;
    }

    const int count = shownCount();
    const bool on = count > 0;
    auto& window = m_page.window();

    if (m_page.lockMode()) {
        // The lock screen shows the strips above its content and keeps its geometry.
        m_page.setStrips(on, count);
        maybePick();
        return;
    }
    if (m_page.callHoldsWindow()) {
        // A call page holds the window in its normal mode (a ring must be seen and answered);
        // the strips come back when it closes.
        m_page.takeWindowForBusyCalls();
        if (m_page.stripMode()) {
            m_stripHeight = 0;
            m_resumeAfterCall = true;
            m_page.setStrips(false, 0);
            m_page.setWindowMode(WindowMode::Normal);
            window.setStyle(platform::WindowStyle{});
            window.setMinimumSize(kNormalMinimumSize);
            window.setSize(kNormalSize);
            window.center();
            window.show();
        }
        maybePick();
        return;
    }
    if (on == m_page.stripMode() && count == m_page.stripCount()) {
        if (!on) m_resumeAfterCall = false;
        m_page.setStrips(on, count);  // rebuild with the new state
        maybePick();
        return;
    }
    const bool wasOn = m_page.stripMode();
    if (on) {
        // Back after a call: the window is hidden again at the end as it was before the strip.
        if (!wasOn && !m_resumeAfterCall) m_visibleBeforeStrip = window.isVisible();
        m_resumeAfterCall = false;
        bool wide = m_fileNotice.has_value() || m_remote.offer().has_value();
        int height = wide ? kBannerHeight : 0;
        for (const auto& s : m_extra)
            if (s.shown && s.shown()) {
                height += s.height;
                if (!s.narrow) wide = true;
            }
        const int width = wide ? kWideWidth : kNarrowWidth;
        m_page.setStrips(true, count);
        m_page.setWindowMode(WindowMode::Strip);
        window.show();
        platform::WindowStyle style = window.style();
        style.titleBar = false;
        style.closable = false;
        style.minimizable = false;
        style.resizable = true;
        window.setStyle(style);
        window.setMinimumSize(kStripMinimumSize);
        window.setSize(QSize(width, height));
        m_stripHeight = height;
        m_fitCount = 0;
        window.alignTopCenter();
        window.setAlwaysOnTop(true);
        style.resizable = false;
        window.setStyle(style);
    } else {
        m_stripHeight = 0;
        m_page.setStrips(false, 0);
        m_page.setWindowMode(WindowMode::Normal);
        window.setAlwaysOnTop(false);
        window.setStyle(platform::WindowStyle{});
        window.setMinimumSize(kNormalMinimumSize);
        window.setSize(kNormalSize);
        window.center();
        if (!m_visibleBeforeStrip) window.hide();
    }
    maybePick();
}

QWidget* SessionStrips::strips(QWidget* parent)
{
    std::weak_ptr<bool> alive = m_alive;
    // Above the lock screen the strips stay where the lock puts them.
    auto* column = new StripColumn([this, alive](double h) {
        if (!alive.expired()) fitStrip(h);
    }, m_page.lockMode() ? nullptr : &m_page.window(), parent);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The strips keep their height whatever the text scale.
    QFont font = column->font();
    if (font.pointSizeF() > 13) font.setPointSizeF(13);
    column->setFont(font);

    if (const auto& offer = m_remote.offer()) {
        RemoteBannerActions actions;
        actions.sendFile = [this, alive] {
            if (!alive.expired()) sendFileToParents();
        };
        actions.openFolder = [this, alive](const QString& p) {
            if (!alive.expired()) openFolder(p);
        };
        actions.openFile = [this, alive](const QString& p) {
            if (!alive.expired()) openFile(p);
        };
        if (m_remote.hasSocket()) {
            RemoteControl* remote = &m_remote;
            actions.cancel = [remote, alive] {
                if (!alive.expired()) remote->cancelTransfers();
            };
        }
        layout->addWidget(new RemoteBanner(offer->by, m_remote.banner(), std::move(actions), column));
    } else if (m_fileNotice) {
        const Json& n = *m_fileNotice;
        const QString name = QString::fromStdString(n.contains("name") ? json::textForm(n["name"]) : std::string());
        const QString path = QString::fromStdString(n.contains("path") ? json::textForm(n["path"]) : std::string());
        FileNoticeActions actions;
        actions.openFolder = [this, alive, path] {
            if (!alive.expired()) openFolder(path);
        };
        actions.openFile = [this, alive, path] {
            if (!alive.expired()) openFile(path);
        };
        actions.close = [this, alive] {
            if (alive.expired()) return;
            clearFileNotice();
            refresh();
        };
        layout->addWidget(new FileNoticeBanner(name, path, std::move(actions), column));
    }
    for (const auto& s : m_extra)
        if (s.shown && s.shown() && s.build) {
            QWidget* w = s.build(column);
            w->setFixedHeight(s.height);
            layout->addWidget(w);
        }
    layout->addStretch(1);
    return column;
}

void SessionStrips::fitStrip(double h)
{
    if (m_stripHeight <= 0 || h >= m_stripHeight - 0.5 || m_fitCount >= kMaxFits) return;
    ++m_fitCount;
    const int expected = m_stripHeight;
    std::weak_ptr<bool> alive = m_alive;
    // After the current frame, and only if the strip size has not changed meanwhile.
    QTimer::singleShot(0, this, [this, alive, expected, h] {
        if (alive.expired() || m_stripHeight != expected) return;
        auto& window = m_page.window();
        const QRect frame = window.frame();
        platform::WindowStyle style = window.style();
        style.resizable = true;
        window.setStyle(style);
        window.setSize(QSize(frame.width(), frame.height() + static_cast<int>(std::lround(m_stripHeight - h))));
        window.alignTopCenter();
        style.resizable = false;
        window.setStyle(style);
    });
}

void SessionStrips::maybePick()
{
    const Json& banner = m_remote.banner();
    if (!banner.is_object() || !banner.contains("pick") || banner["pick"].is_null()) return;
    const QString key = QString::fromStdString(json::textForm(banner.value("sid", Json())) + ":" +
                                               json::textForm(banner["pick"]));
    if (key == m_lastPick) return;
    m_lastPick = key;
    sendFileToParents();
}

void SessionStrips::sendFileToParents()
{
    if (m_picking) return;
    m_picking = true;
    std::weak_ptr<bool> alive = m_alive;
    m_deps.pickFile(qrk("rc.sendFile"), [this, alive](std::optional<QString> path) {
        if (alive.expired()) return;
        if (!path || path->isEmpty()) {
            m_picking = false;
            return;
        }
        m_remote.sendFile(*path, [this, alive] {
            if (!alive.expired()) m_picking = false;
        });
    });
}

void SessionStrips::openFolder(const QString& path)
{
    platform::FileOpener opener(m_deps.processes);
    const QFileInfo info(path);
    if (info.isDir()) {
        opener.openFolder(path);
        return;
    }
    if (info.exists()) {
        opener.reveal(path);
        return;
    }
    const QString parentDir = info.absolutePath();
    QDir().mkdir(parentDir);
    opener.openFolder(parentDir);
}

void SessionStrips::openFile(const QString& path)
{
    if (!QFileInfo::exists(path)) return openFolder(path);
    // Only a file that really lies in the received-files folder is opened.
    const auto real = receivedFilePath(path, m_deps.receivedDir);
    if (!real) return;
    platform::FileOpener(m_deps.processes).openFile(*real);
}

}  // namespace wdn::ui
