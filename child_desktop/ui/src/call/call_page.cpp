#include "call/call_page.h"

#include "call/call_texts.h"
#include "chat/chat_files.h"
#include "widgets/icons.h"
#include "widgets/overlay.h"
#include "widgets/style.h"
#include "widgets/video_view.h"

#include "wdn/ui/shared_folder.h"

#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>


namespace wdn::ui {

namespace {

// Shared-folder files are untrusted input: no links, no FIFOs, size capped.
std::optional<Json> readObject(const QString& path)
{
    const auto bytes = readSharedFile(path);
    if (!bytes) return std::nullopt;
    return json::parseObject(bytes->toStdString());
}

CallPageEnv withDefaults(CallPageEnv env)
{
    if (!env.clock) env.clock = &systemClock();
    if (!env.timers) env.timers = &qtTimers();
    if (!env.call.clock) env.call.clock = env.clock;
    if (!env.call.timers) env.call.timers = env.timers;
    if (!env.sound.clock) env.sound.clock = env.clock;
    if (!env.sound.timers) env.sound.timers = env.timers;
    return env;
}

const QColor kGreen(0x2e, 0x7d, 0x32);
const QColor kRed(0xc6, 0x28, 0x28);

// A full-width pill in its own colour; its icon stays beside its label in either direction.
QPushButton* colouredButton(const QString& text, const QColor& colour, Glyph glyph, const char* name, QWidget* parent)
{
    auto* b = new ActionButton(ButtonKind::Filled, text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setFill(colour, Qt::white);
    b->setIcon(glyphIcon(glyph, Qt::white, 20));
    b->setMinimumHeight(52);
    return b;
}

// A round button of the call view with its label below.
QWidget* roundButton(const QString& label, Glyph glyph, const char* name, const QColor& colour, bool off,
                     std::function<void()> action, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(4);
    auto* b = new QToolButton(box);
    b->setObjectName(QString::fromLatin1(name));
    b->setFixedSize(60, 60);
    b->setIconSize(QSize(28, 28));
    // A device that is off shows as a white disc with a dark icon.
    const QColor disc = off ? QColor(Qt::white) : colour;
    b->setIcon(glyphIcon(glyph, off ? QColor(0x21, 0x21, 0x21) : QColor(Qt::white), 28));
    b->setStyleSheet(QStringLiteral("QToolButton{background:%1;border:none;border-radius:30px}").arg(disc.name(QColor::HexArgb)));
    b->setCursor(Qt::PointingHandCursor);
    QObject::connect(b, &QToolButton::clicked, box, [action] { action(); });
    col->addWidget(b, 0, Qt::AlignHCenter);
    // The caption wraps under its button rather than widening the row.
    auto* l = captionLabel(label, box);
    l->setStyleSheet(QStringLiteral("color:white"));
    col->addWidget(l, 0, Qt::AlignHCenter);
    return box;
}

QLabel* avatar(const QString& name, const QColor& colour, QWidget* parent)
{
    const int r = 48;
    QPixmap pm(2 * r, 2 * r);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(colour);
    p.setPen(Qt::NoPen);
    p.drawEllipse(0, 0, 2 * r, 2 * r);
    QFont f = p.font();
    f.setPixelSize(40);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, 2 * r, 2 * r), Qt::AlignCenter, name.left(1).toUpper());
    p.end();
    auto* l = new QLabel(parent);
    l->setObjectName(QStringLiteral("avatar"));
    l->setPixmap(pm);
    return l;
}

// The call view: children placed by hand, the parent's picture under everything.
class CallView : public QWidget {
public:
    using QWidget::QWidget;
    QWidget* remote = nullptr;
    QWidget* centre = nullptr;
    QWidget* clock = nullptr;
    QWidget* local = nullptr;
    QWidget* buttons = nullptr;
    bool remoteShown = false;

protected:
    void resizeEvent(QResizeEvent*) override { place(); }
    void showEvent(QShowEvent*) override { place(); }

public:
    void place()
    {
        const QRect r = rect();
        // Hidden at 1 x 1 rather than removed, so the picture keeps flowing.
        if (remote) remote->setGeometry(remoteShown ? r : QRect(0, 0, 1, 1));
        // Never wider than the page: long names and captions wrap instead.
        auto fit = [&r](QWidget* w) {
            const int width = std::min(w->sizeHint().width(), r.width() - 16);
            const int height = w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
            return QSize(width, height);
        };
        if (buttons) {
            const QSize s = fit(buttons);
            buttons->setGeometry((r.width() - s.width()) / 2, r.height() - s.height() - 24, s.width(), s.height());
        }
        if (centre) {
            const QSize s = fit(centre);
            centre->setGeometry((r.width() - s.width()) / 2, std::max(0, (r.height() - s.height()) / 2 - 40), s.width(), s.height());
        }
        if (clock) clock->setGeometry(16, 16, clock->sizeHint().width() + 8, clock->sizeHint().height());
        if (local) local->setGeometry(r.width() - 200 - 16, 16, 200, 150);
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Readers

std::optional<Json> incomingCall(const QString& publicDir, const QDateTime& now)
{
    const auto ring = readObject(QDir(publicDir).filePath(QStringLiteral("call.json")));
    if (!ring) return std::nullopt;
    const auto incoming = ring->find("incoming");
    if (incoming == ring->end() || *incoming != true) return std::nullopt;
    const auto at = ring->find("at");
    if (at == ring->end()) return std::nullopt;
    const auto when = parseIso(at->is_string() ? at->get<std::string>() : json::textForm(*at));
    if (!when) return std::nullopt;
    // Whole seconds, truncated toward zero; a time ahead passes.
    if (when->msecsTo(now) / 1000 > CallPage::kIncomingSeconds) return std::nullopt;
    return ring;
}

std::vector<CallableParent> callableParents(const QString& publicDir)
{
    std::vector<CallableParent> out;
    const auto dial = readObject(QDir(publicDir).filePath(QStringLiteral("dial.json")));
    if (!dial) return out;
    const auto parents = dial->find("parents");
    if (parents == dial->end() || !parents->is_array()) return out;
    for (const auto& p : *parents) {
        if (!p.is_object()) continue;
        const auto uid = p.find("uid");
        if (uid == p.end() || !uid->is_string()) continue;
        const auto name = p.find("name");
        QString n = QStringLiteral("?");
        if (name != p.end() && name->is_string()) n = QString::fromStdString(name->get<std::string>());
        else if (name != p.end() && !name->is_null()) n = QString::fromStdString(json::textForm(*name));
        out.push_back({n, QString::fromStdString(uid->get<std::string>())});
    }
    return out;
}

QString callerName(const Json& ring)
{
    QString by;
    if (auto it = ring.find("by"); it != ring.end() && !it->is_null())
        by = QString::fromStdString(it->is_string() ? it->get<std::string>() : json::textForm(*it));
    by = by.section(QLatin1Char('@'), 0, 0).trimmed();
    if (by.isEmpty() || by == QLatin1String("null")) return callText("parents");
    return by;
}

QString callClock(int64_t ms)
{
    const int64_t s = std::max<int64_t>(0, ms / 1000);
    const QString mmss = QStringLiteral("%1:%2").arg((s / 60) % 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
    if (s >= 3600) return QString::number(s / 3600) + QLatin1Char(':') + mmss;
    return mmss;
}

// ---------------------------------------------------------------------------------------
// The page

CallPage::CallPage(CallPageEnv env, std::optional<Json> ringMap, QWidget* parent)
    : QWidget(parent),
      m_env(withDefaults(std::move(env))),
      m_ringMap(std::move(ringMap)),
      m_ring(false, m_env.sound),
      m_ringback(true, m_env.sound),
      m_clockTimer(*m_env.timers),
      m_sidWatch(*m_env.timers),
      m_pollTimer(*m_env.timers),
      m_noAnswerTimer(*m_env.timers)
{
    setObjectName(QStringLiteral("callPage"));
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_phase = m_ringMap ? QStringLiteral("incoming") : QStringLiteral("pick");
    m_parents = callableParents(m_env.publicDir);
    m_call = std::make_unique<CallSession>(QDir(m_env.publicDir).filePath(QStringLiteral("call.json")), m_env.call);
    connect(m_call.get(), &CallSession::changed, this, &CallPage::onCallChanged);
    if (m_ringMap) {
        m_parentName = callerName(*m_ringMap);
        const auto video = m_ringMap->find("video");
        m_videoMode = !(video != m_ringMap->end() && *video == false);
        whenDrawn(this, [this] {
            if (!m_closed && m_phase == QLatin1String("incoming")) m_ring.start();
        });
        m_sidWatch.every(kSidWatchMs, [this] { watchRing(); });
    }
    redraw();
}

CallPage::~CallPage()
{
    dispose();
}

void CallPage::watchRing()
{
    if (m_phase != QLatin1String("incoming")) return;
    const auto now = incomingCall(m_env.publicDir, this->now());
    const Json sid = m_ringMap->value("sid", Json());
    if (!now || now->value("sid", Json()) != sid) {
        m_phase = QStringLiteral("gone");
        m_ring.stop();
        closePage();
    }
}

void CallPage::closePage()
{
    if (m_closed) return;
    m_closed = true;
    dispose();
    emit closed();
    deleteLater();
}

void CallPage::dispose()
{
    if (m_disposed) return;
    m_disposed = true;
    m_pollTimer.cancel();
    m_noAnswerTimer.cancel();
    m_sidWatch.cancel();
    m_clockTimer.cancel();
    m_ring.stop();
    m_ringback.stop();
    // Closing declines a ring and cancels a dial.
    if (m_phase == QLatin1String("incoming")) m_call->decline();
    if (m_phase == QLatin1String("ringing") && !m_cancelSent) request(Json{{"op", "cancel"}});
    disconnect(m_call.get(), nullptr, this, nullptr);
    m_call->dispose();
}

QString CallPage::message() const
{
    // Kept as its text key: a new language words it anew.
    return m_messageKey.empty() ? QString() : callText(m_messageKey, m_parentName);
}

QString CallPage::clockText() const
{
    return callClock(m_connectedAt ? m_connectedAt->msecsTo(now()) : 0);
}

// --- answering and declining ---

void CallPage::answer(bool withVideo)
{
    if (m_closed || m_phase != QLatin1String("incoming")) return;
    m_ring.stop();
    m_sidWatch.cancel();
    m_phase = QStringLiteral("call");
    m_videoMode = withVideo;
    redraw();
    QPointer<CallPage> self(this);
    m_call->tryStart(std::nullopt, withVideo, [self](bool ok) {
        if (self && !ok) self->showMessage("failed");
    });
}

void CallPage::end()
{
    if (m_closed) return;
    // The child's own end is no failure: the page goes (its closing stops the call) before a
    // set-up under way could answer that it failed.
    m_phase = QStringLiteral("gone");
    closePage();
}

void CallPage::startFailed()
{
    if (m_closed) return;
    // A poll that found the call already current may have turned the page to the call; the
    // set-up's failure still ends it here, and the failed offer is not taken again.
    if (m_call->failedToStart()) return showMessage("failed");
}

void CallPage::decline()
{
    if (m_closed) return;
    m_ring.stop();
    m_sidWatch.cancel();
    m_phase = QStringLiteral("gone");
    m_call->decline();
    closePage();
}

// --- dialling ---

void CallPage::dial(const QString& uid, const QString& name, bool video)
{
    if (m_closed) return;
    m_phase = QStringLiteral("ringing");
    m_parentName = name;
    m_videoMode = video;
    m_cancelSent = false;
    redraw();
    m_dialStart = now().toUTC();
    m_ringback.start();
    if (!request(Json{{"op", "ring"}, {"to", uid.toStdString()}, {"video", video}})) {
        // The agent never hears of this dial: say it failed, and the child can leave or retry.
        m_phase = QStringLiteral("gone");
        return showMessage("failed");
    }
    m_pollTimer.every(kPollMs, [this] { check(); });
    m_noAnswerTimer.once(kNoAnswerMs, [this] {
        if (m_phase == QLatin1String("ringing")) cancelWith("noAnswer");
    });
}

bool CallPage::request(const Json& request)
{
    // The agent never sees half a request; a new one replaces the old.
    return writeInboxRequest(QDir(m_env.publicDir).filePath(QStringLiteral("inbox")), QStringLiteral("dial-request.json"),
                             request);
}

Json CallPage::dialState() const
{
    return readObject(QDir(m_env.publicDir).filePath(QStringLiteral("dial.json"))).value_or(Json::object());
}

void CallPage::check()
{
    if (m_closed || m_phase != QLatin1String("ringing")) return;
    const Json state = dialState();
    const auto at = state.find("at");
    std::optional<QDateTime> when;
    if (at != state.end() && !at->is_null()) when = parseIso(at->is_string() ? at->get<std::string>() : json::textForm(*at));
    // A state written for an older dial does not count.
    if (when && *when >= m_dialStart.addMSecs(-kDialStateSlackMs)) {
        const std::string s = state.value("state", Json()).is_string() ? state["state"].get<std::string>() : "";
        if (s == "declined") return showMessage("declined");
        if (s == "failed") return showMessage("failed");
    }
    QPointer<CallPage> self(this);
    m_call->tryStart(m_dialStart, std::nullopt, [self](bool ok) {
        if (!self) return;
        if (!ok) return self->startFailed();
        self->m_pollTimer.cancel();
        self->m_noAnswerTimer.cancel();
        self->m_ringback.stop();
        if (!self->m_closed && self->m_phase != QLatin1String("call")) {
            self->m_phase = QStringLiteral("call");
            self->redraw();
        }
    });
}

void CallPage::cancel()
{
    cancelWith(nullptr);
}

void CallPage::cancelWith(const char* message)
{
    m_ringback.stop();
    if (m_phase == QLatin1String("ringing")) {
        request(Json{{"op", "cancel"}});
        m_cancelSent = true;
    }
    if (!message) return closePage();
    showMessage(message);
}

void CallPage::showMessage(const char* message)
{
    m_ringback.stop();
    m_pollTimer.cancel();
    m_noAnswerTimer.cancel();
    if (m_closed) return;
    m_phase = QStringLiteral("message");
    m_messageKey = message;
    redraw();
}

void CallPage::onCallChanged()
{
    if (m_closed) return;
    if (m_phase != QLatin1String("ringing")) m_ringback.stop();
    if (m_call->connected() && !m_connectedAt) {
        m_connectedAt = now();
        m_clockTimer.every(kClockMs, [this] {
            if (!m_closed) redraw();
        });
    }
    if (m_phase == QLatin1String("call") && m_call->ended()) {
        // A lost connection is told, with the way to call again; other ends close the page.
        if (m_call->lostConnection()) return showMessage("failed");
        return closePage();
    }
    redraw();
}

// --- drawing ---

bool CallPage::busy() const
{
    return !m_closed && (m_phase == QLatin1String("incoming") || m_phase == QLatin1String("ringing") ||
                         m_phase == QLatin1String("call"));
}

void CallPage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A new language: the same phase, drawn in it.
    if (event->type() == QEvent::LanguageChange && m_content) redraw();
}

void CallPage::redraw()
{
    // Nothing is drawn once torn down: a session's last word may come while the page is deleted.
    if (m_closed || m_disposed) return;
    if (m_drawnPhase != m_phase) {
        m_drawnPhase = m_phase;
        emit phaseChanged();
        if (m_closed || m_disposed) return;
    }
    setUpdatesEnabled(false);
    if (m_content) {
        // Out of the page at once (one of its buttons may be what asked for this redraw).
        layout()->removeWidget(m_content);
        m_content->hide();
        m_content->setParent(nullptr);
        m_content->deleteLater();
    }
    m_content = m_phase == QLatin1String("call") ? buildCallView() : buildOutside();
    layout()->addWidget(m_content);
    setUpdatesEnabled(true);
}

QWidget* CallPage::buildOutside()
{
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* outer = new QWidget(scroll);
    auto* outerRow = new QHBoxLayout(outer);
    auto* column = new QWidget(outer);
    column->setMaximumWidth(460);
    outerRow->addStretch();
    outerRow->addWidget(column, 1);
    outerRow->addStretch();
    auto* col = new QVBoxLayout(column);
    col->setSpacing(12);
    col->addStretch();
    auto* icon = new QLabel(column);
    icon->setPixmap(glyphPixmap(Glyph::Phone, primaryColour(this), 72));
    icon->setAlignment(Qt::AlignHCenter);
    col->addWidget(icon);
    // No title over a ring: the caller's line says it all.
    if (m_phase != QLatin1String("incoming")) {
        auto* title = plainLabel(callText("title"), column);
        title->setObjectName(QStringLiteral("title"));
        title->setAlignment(Qt::AlignHCenter);
        title->setWordWrap(true);
        scaleFont(title, 1.4, true);
        col->addWidget(title);
    }

    auto text = [&](const QString& t, const char* name, bool bold = false) {
        auto* l = plainLabel(t, column);
        l->setObjectName(QString::fromLatin1(name));
        l->setWordWrap(true);
        l->setAlignment(Qt::AlignHCenter);
        if (bold) scaleFont(l, 1.2, true);
        col->addWidget(l);
        return l;
    };
    QPointer<CallPage> self(this);
    if (m_phase == QLatin1String("incoming")) {
        text(callText(m_videoMode ? "incomingVideo" : "incomingAudio", m_parentName), "status", true);
        auto* a = colouredButton(callText("answer"), kGreen, m_videoMode ? Glyph::Video : Glyph::Phone, "answer", column);
        connect(a, &QPushButton::clicked, this, [this] { answer(m_videoMode); });
        col->addWidget(a);
        if (m_videoMode) {
            auto* audio = colouredButton(callText("answerAudio"), kGreen, Glyph::Phone, "answerAudio", column);
            connect(audio, &QPushButton::clicked, this, [this] { answer(false); });
            col->addWidget(audio);
        }
        auto* d = colouredButton(callText("decline"), kRed, Glyph::HangUp, "decline", column);
        connect(d, &QPushButton::clicked, this, [this] { decline(); });
        col->addWidget(d);
        // The first key silences the ring: no button of a ring takes a key.
        for (QPushButton* b : column->findChildren<QPushButton*>()) b->setFocusPolicy(Qt::NoFocus);
    } else if (m_phase == QLatin1String("ringing")) {
        text(callText("ringing", m_parentName), "status", true);
        text(callText(m_videoMode ? "videoCall" : "audioCall"), "kind");
        col->addWidget(new Spinner(36, column), 0, Qt::AlignHCenter);
        auto* c = colouredButton(callText("cancel"), kRed, Glyph::HangUp, "cancel", column);
        connect(c, &QPushButton::clicked, this, [this] { cancel(); });
        col->addWidget(c);
    } else if (m_phase == QLatin1String("message")) {
        text(message(), "message");
        addActionButton(col, ButtonKind::Filled, callText("again"), "again", [self] {
            if (!self) return;
            self->m_phase = QStringLiteral("pick");
            self->redraw();
        });
    } else {
        text(callText(m_parents.empty() ? "none" : "pick"), "status");
        for (const auto& p : m_parents) {
            auto* name = new WrapLabel(p.name, QWIDGETSIZE_MAX, column);
            scaleFont(name, 1.1, true);
            col->addWidget(name);
            auto* row = new QHBoxLayout();
            auto* v = actionButton(ButtonKind::Tonal, callText("video"), column, true);
            v->setObjectName(QStringLiteral("video:") + p.uid);
            v->setIcon(glyphIcon(Glyph::Video, primaryColour(this)));
            auto* a = actionButton(ButtonKind::Tonal, callText("audio"), column, true);
            a->setObjectName(QStringLiteral("audio:") + p.uid);
            a->setIcon(glyphIcon(Glyph::Phone, primaryColour(this)));
            const CallableParent parent = p;
            connect(v, &QPushButton::clicked, this, [this, parent] { dial(parent.uid, parent.name, true); });
            connect(a, &QPushButton::clicked, this, [this, parent] { dial(parent.uid, parent.name, false); });
            row->addWidget(v, 1);
            row->addWidget(a, 1);
            col->addLayout(row);
        }
    }
    if (m_phase != QLatin1String("ringing") && m_phase != QLatin1String("incoming"))
        addActionButton(col, ButtonKind::Outlined, callText("back"), "back", [self] {
            if (self) self->closePage();
        });
    col->addStretch();
    scroll->setWidget(outer);
    return scroll;
}

QWidget* CallPage::buildCallView()
{
    auto* view = new CallView(this);
    view->setObjectName(QStringLiteral("callView"));
    view->setAutoFillBackground(true);
    QPalette pal = view->palette();
    pal.setColor(QPalette::Window, Qt::black);
    view->setPalette(pal);
    const QString name = m_parentName.isEmpty() ? callText("parents") : m_parentName;
    CallSession& c = *m_call;
    const bool showVideo = m_videoMode && c.connected() && c.remoteVideo() && c.remoteCamOn();

    auto* remote = new VideoView(view);
    remote->setObjectName(QStringLiteral("remoteVideo"));
    remote->setRenderer(c.remoteRenderer());
    remote->setFit(VideoView::Fit::Contain);
    view->remote = remote;
    view->remoteShown = showVideo;

    auto clockLabel = [&](QWidget* parent) {
        auto* l = plainLabel(clockText(), parent);
        l->setObjectName(QStringLiteral("clock"));
        l->setStyleSheet(QStringLiteral("color:white;font-weight:bold"));
        return l;
    };
    if (!showVideo) {
        auto* centre = new QWidget(view);
        auto* col = new QVBoxLayout(centre);
        col->addWidget(avatar(name, primaryColour(this), centre), 0, Qt::AlignHCenter);
        auto* n = new WrapLabel(name, QWIDGETSIZE_MAX, centre);
        n->setObjectName(QStringLiteral("name"));
        n->setAlignment(Qt::AlignHCenter);
        n->setStyleSheet(QStringLiteral("color:white"));
        scaleFont(n, 1.6, true);
        col->addWidget(n, 0, Qt::AlignHCenter);
        const QString status = c.error() ? *c.error() : c.connected() ? callText("inCall", name) : callText("connecting");
        auto* s = plainLabel(status, centre);
        s->setObjectName(QStringLiteral("status"));
        s->setStyleSheet(QStringLiteral("color:white"));
        s->setWordWrap(true);
        s->setAlignment(Qt::AlignHCenter);
        col->addWidget(s, 0, Qt::AlignHCenter);
        if (m_connectedAt) col->addWidget(clockLabel(centre), 0, Qt::AlignHCenter);
        view->centre = centre;
    } else if (m_connectedAt) {
        auto* clock = clockLabel(view);
        clock->setStyleSheet(QStringLiteral("color:white;font-weight:bold;background:rgba(0,0,0,90);border-radius:4px;padding:2px 4px"));
        view->clock = clock;
    }
    if (m_videoMode && c.camOn()) {
        auto* local = new VideoView(view);
        local->setObjectName(QStringLiteral("localVideo"));
        local->setRenderer(c.localRenderer());
        local->setMirrored(true);
        local->setFit(VideoView::Fit::Cover);
        local->setCornerRadius(12);
        view->local = local;
    }
    auto* buttons = new QWidget(view);
    auto* row = new QHBoxLayout(buttons);
    row->setSpacing(24);
    const QColor glass(255, 255, 255, 60);
    QPointer<CallPage> self(this);
    row->addWidget(roundButton(callText(c.micOn() ? "mute" : "unmute"), Glyph::Microphone, "mic", glass, !c.micOn(), [self] {
        if (self) self->m_call->setMic(!self->m_call->micOn());
    }, buttons));
    if (m_videoMode)
        row->addWidget(roundButton(callText(c.camOn() ? "camOff" : "camOn"), Glyph::Video, "cam", glass, !c.camOn(), [self] {
            if (self) self->m_call->setCam(!self->m_call->camOn());
        }, buttons));
    row->addWidget(roundButton(callText("end"), Glyph::HangUp, "end", kRed, false, [self] {
        if (self) self->end();
    }, buttons));
    view->buttons = buttons;
    for (QWidget* w : {view->centre, view->clock, view->local, view->buttons})
        if (w) w->raise();
    view->place();
    return view;
}

}  // namespace wdn::ui
