#include "groups/group_call_pages.h"

#include "call/call_page.h"
#include "chat/chat_files.h"
#include "texts/comm_texts.h"
#include "widgets/icons.h"
#include "widgets/overlay.h"
#include "widgets/style.h"
#include "widgets/video_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <algorithm>

namespace wdn::ui {

namespace {

GroupCallPageEnv withDefaults(GroupCallPageEnv env)
{
    if (!env.clock) env.clock = &systemClock();
    if (!env.timers) env.timers = &qtTimers();
    if (!env.call.clock) env.call.clock = env.clock;
    if (!env.call.timers) env.call.timers = env.timers;
    if (!env.sound.clock) env.sound.clock = env.clock;
    if (!env.sound.timers) env.sound.timers = env.timers;
    return env;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The incoming page

GroupIncomingPage::GroupIncomingPage(GroupCallWatch& watch, Json ring, OpenGroupCall openCall, GroupCallPageEnv env,
                                     QWidget* parent)
    : QWidget(parent),
      m_watch(&watch),
      m_ringMap(std::move(ring)),
      m_openCall(std::move(openCall)),
      m_env(withDefaults(std::move(env))),
      m_ring(m_env.sound),
      m_timer(*m_env.timers)
{
    setObjectName(QStringLiteral("groupIncomingPage"));
    blackPage(this);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(24, 24, 24, 32);
    col->setSpacing(14);
    col->addStretch(1);
    auto* avatar = new QLabel(this);
    avatar->setObjectName(QStringLiteral("avatar"));
    avatar->setPixmap(groupAvatar(112));
    col->addWidget(avatar, 0, Qt::AlignHCenter);
    QLabel* title = whiteLabel(QString(), 22, true, this);
    m_title = title;
    title->setObjectName(QStringLiteral("title"));
    title->setAlignment(Qt::AlignHCenter);
    title->setWordWrap(true);
    col->addWidget(title);
    QLabel* kind = whiteLabel(QString(), 14, false, this);
    m_kind = kind;
    kind->setObjectName(QStringLiteral("kind"));
    kind->setAlignment(Qt::AlignHCenter);
    col->addWidget(kind);
    col->addStretch(2);
    auto* buttons = new QWidget(this);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->addStretch(1);
    QPointer<GroupIncomingPage> self(this);
    auto add = [&](QWidget* box, const char* key) {
        m_captions.emplace_back(box, key);
        row->addWidget(box);
    };
    add(roundButton(Glyph::HangUp, QString(), "decline", kCallRed, 64, Qt::white, [self] {
        if (self) self->decline();
    }, buttons), "gcall.decline");
    if (video())
        add(roundButton(Glyph::Video, QString(), "answerVideo", kCallGreen, 64, Qt::white, [self] {
            if (self) self->answer(true);
        }, buttons), "gcall.join");
    add(roundButton(Glyph::Phone, QString(), "answerAudio", kCallGreen, 64, Qt::white, [self] {
        if (self) self->answer(false);
    }, buttons), video() ? "gcall.joinAudio" : "gcall.join");
    row->addStretch(1);
    col->addWidget(buttons);
    // The first key silences the ring (Space must not decline the call): no button takes a key.
    for (QToolButton* b : buttons->findChildren<QToolButton*>()) b->setFocusPolicy(Qt::NoFocus);
    relabel();

    whenDrawn(this, [this] {
        if (!m_done) m_ring.play(QStringLiteral("incoming.wav"), true);
    });
    connect(&watch, &GroupCallWatch::changed, this, &GroupIncomingPage::check);
    m_timer.once(kRingMs, [this] { closePage(); });
}

GroupIncomingPage::~GroupIncomingPage() { tearDown(); }

void GroupIncomingPage::relabel()
{
    m_title->setText(qgt("gcall.incoming", {{"by", textOf(m_ringMap, "by").toStdString()},
                                            {"group", textOf(m_ringMap, "group").toStdString()}}));
    m_kind->setText(qgt(video() ? "gcall.incomingVideo" : "gcall.incomingAudio"));
    for (const auto& [box, key] : m_captions) {
        if (!box) continue;
        const QString text = qgt(key);
        if (auto* b = box->findChild<QToolButton*>()) b->setAccessibleName(text);
        if (auto* l = box->findChild<QLabel*>()) l->setText(text);
    }
}

void GroupIncomingPage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange && m_title) relabel();
}

bool GroupIncomingPage::video() const
{
    auto it = m_ringMap.find("video");
    return !(it != m_ringMap.end() && *it == false);
}

QString GroupIncomingPage::callId() const { return textOf(m_ringMap, "callId"); }

void GroupIncomingPage::check()
{
    const auto& ring = m_watch ? m_watch->ring() : std::nullopt;
    if (!ring || textOf(*ring, "callId") != callId()) closePage();
}

void GroupIncomingPage::answer(bool withVideo)
{
    if (m_done) return;
    const QString groupId = textOf(m_ringMap, "groupId");
    const QString group = textOf(m_ringMap, "group");
    const QString call = callId();
    auto open = m_openCall;
    closePage();
    if (open) open(groupId, group, withVideo, call);
}

void GroupIncomingPage::decline()
{
    if (m_done) return;
    // Its outcome does not matter: the ring stops either way.
    if (m_watch) m_watch->request(QStringLiteral("decline"), textOf(m_ringMap, "groupId"), callId(), true, {});
    closePage();
}

void GroupIncomingPage::closePage()
{
    if (m_done) return;
    m_done = true;
    tearDown();
    emit closed();
    deleteLater();
}

void GroupIncomingPage::tearDown()
{
    if (m_tornDown) return;
    m_tornDown = true;
    if (m_watch) disconnect(m_watch, nullptr, this, nullptr);
    m_timer.cancel();
    m_ring.stop();
}

// ---------------------------------------------------------------------------------------
// The call page

GroupCallPage::GroupCallPage(GroupCallWatch& watch, QString groupId, QString groupName, bool video,
                             std::optional<QString> callId, GroupCallPageEnv env, QWidget* parent)
    : QWidget(parent),
      m_watch(&watch),
      m_groupId(std::move(groupId)),
      m_groupName(std::move(groupName)),
      m_video(video),
      m_callId(std::move(callId)),
      m_env(withDefaults(std::move(env))),
      m_ringback(m_env.sound),
      m_clock(*m_env.timers),
      m_noticeTimer(*m_env.timers)
{
    setObjectName(QStringLiteral("groupCallPage"));
    blackPage(this);
    QPointer<GroupCallPage> self(this);
    auto ticket = [self](GroupCallController::TicketDone done) {
        if (!self || !self->m_watch) return done(std::nullopt, QStringLiteral("0"));
        auto keepUrl = [self, done](std::optional<Json> t, const QString& error) {
            if (self && t) self->m_url = textOf(*t, "url");
            done(std::move(t), error);
        };
        if (self->m_callId)
            self->m_watch->request(QStringLiteral("join"), self->m_groupId, self->m_callId, true, keepUrl);
        else
            self->m_watch->request(QStringLiteral("start"), self->m_groupId, std::nullopt, self->m_video, keepUrl);
    };
    auto ringback = [self](bool on) {
        if (!self) return;
        if (on) self->m_ringback.play(QStringLiteral("ringback.wav"));
        else self->m_ringback.stop();
    };
    m_call = std::make_unique<GroupCallController>(
        ticket, [self](const QString& token) { return self ? self->openSocket(token) : nullptr; }, ringback, m_video,
        !m_callId.has_value(), m_env.call);
    connect(m_call.get(), &GroupCallController::changed, this, &GroupCallPage::scheduleRebuild);
    connect(m_call.get(), &GroupCallController::event, this, &GroupCallPage::onEvent);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(16, 12, 16, 20);
    col->setSpacing(10);
    QLabel* title = new WrapLabel(m_groupName, QWIDGETSIZE_MAX, this);
    QFont tf = title->font();
    tf.setPointSize(17);
    tf.setBold(true);
    title->setFont(tf);
    title->setStyleSheet(QStringLiteral("color:white"));
    title->setObjectName(QStringLiteral("groupName"));
    col->addWidget(title);
    QLabel* status = whiteLabel(QString(), 13, false, this);
    status->setObjectName(QStringLiteral("status"));
    // Why a call ended is read whole: it wraps rather than being cut at the window's edge.
    status->setWordWrap(true);
    m_statusLine = status;
    col->addWidget(status);
    rebuild();
    m_call->start();
    m_clock.every(kClockMs, [this] {
        if (m_call->phase() == GroupCallPhase::live) static_cast<QLabel*>(m_statusLine)->setText(statusText());
    });
}

GroupCallPage::~GroupCallPage() { tearDown(); }

void GroupCallPage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange && m_statusLine && !m_closed) rebuild();
}

std::unique_ptr<SessionSocket> GroupCallPage::openSocket(const QString& token)
{
    QUrl url(m_url);
    if (!url.isValid() || (url.scheme() != QLatin1String("ws") && url.scheme() != QLatin1String("wss")) || !m_env.sockets)
        return nullptr;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("token"), token);
    url.setQuery(query);
    auto socket = m_env.sockets();
    if (socket) socket->open(url);
    return socket;
}

QString GroupCallPage::clockText() const
{
    const auto& at = m_call->connectedAt();
    if (!at) return {};
    return callClock(std::max<int64_t>(0, at->msecsTo(m_env.clock->now())));
}

QString GroupCallPage::statusText() const
{
    switch (m_call->phase()) {
    case GroupCallPhase::idle:
    case GroupCallPhase::calling: return qgt(m_callId ? "gcall.connecting" : "gcall.calling");
    case GroupCallPhase::live:
        return clockText() + QStringLiteral(" · ") +
               qgt("gcall.people", {{"n", static_cast<long long>(m_call->peers().size() + 1)}});
    case GroupCallPhase::ended:
    case GroupCallPhase::failed: break;
    }
    const QString why = m_call->why().value_or(QString());
    if (why == QLatin1String("noAnswer")) return qgt("gcall.noAnswer");
    if (why == QLatin1String("declined")) return qgt("gcall.allDeclined");
    if (why == QLatin1String("full") || why == QLatin1String("409")) return qgt("gcall.full");
    if (why == QLatin1String("gone") || why == QLatin1String("410")) return qgt("gcall.gone");
    if (why == QLatin1String("noMedia")) return qgt("gcall.noMedia");
    if (why == QLatin1String("ended") || why == QLatin1String("left")) return qgt("gcall.ended");
    return qgt("gcall.failed");
}

void GroupCallPage::onEvent(const QString& kind, const QString& name)
{
    m_noticeTimer.cancel();
    m_noticeKind = kind;
    m_noticeName = name;
    scheduleRebuild();
    m_noticeTimer.once(kNoticeMs, [this] {
        m_noticeKind.clear();
        scheduleRebuild();
    });
}

QString GroupCallPage::notice() const
{
    if (m_noticeKind.isEmpty()) return {};
    return qgt(("gcall." + m_noticeKind).toStdString(), {{"name", m_noticeName.toStdString()}});
}

TileGrid* GroupCallPage::buildGrid(QWidget* parent)
{
    auto* grid = new TileGrid(parent);
    grid->setObjectName(QStringLiteral("grid"));
    GroupCallController& c = *m_call;
    const bool ownVideo = c.active() && m_video && c.cam() && c.hasCamera();
    auto* own = new CallTile(qgt("gcall.you"), qgt("gcall.you"), ownVideo ? c.localRenderer() : nullptr, true, !c.mic(), grid);
    own->addNameLine();
    grid->add(own);
    for (const auto& p : c.peers()) {
        QString line = p->name;
        if (!p->connected) line += QStringLiteral(" · ") + qgt("gcall.connecting");
        const bool video = m_video && p->video && p->hasFrame;
        auto* tile = new CallTile(p->name, line, video ? p->renderer.get() : nullptr, false, !p->mic, grid);
        tile->addNameLine();
        grid->add(tile);
    }
    return grid;
}

QWidget* GroupCallPage::buildControls(QWidget* parent)
{
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("controls"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addStretch(1);
    QPointer<GroupCallPage> self(this);
    GroupCallController& c = *m_call;
    if (c.active()) {
        // A switched-off device: a white disc with a dark icon.
        const QColor glass(255, 255, 255, 56);
        const QColor dark(0x21, 0x21, 0x21);
        const bool mic = c.mic();
        row->addWidget(roundButton(mic ? Glyph::Microphone : Glyph::MicrophoneOff, qgt(mic ? "gcall.mute" : "gcall.unmute"),
                                   "mic", mic ? glass : QColor(Qt::white), 54, mic ? QColor(Qt::white) : dark, [self, mic] {
                                       if (self) self->m_call->setMic(!mic);
                                   }, box));
        if (m_video && c.hasCamera()) {
            const bool cam = c.cam();
            row->addWidget(roundButton(Glyph::Video, qgt(cam ? "gcall.camOff" : "gcall.camOn"), "cam",
                                       cam ? glass : QColor(Qt::white), 54, cam ? QColor(Qt::white) : dark, [self, cam] {
                                           if (self) self->m_call->setCam(!cam);
                                       }, box));
        }
        row->addWidget(roundButton(Glyph::HangUp, qgt("gcall.end"), "end", kCallRed, 54, Qt::white, [self] {
            if (self) self->leave();
        }, box));
    } else if (c.phase() != GroupCallPhase::idle) {
        QPushButton* close = actionButton(ButtonKind::Tonal, qgt("gcall.ended"), box);
        close->setObjectName(QStringLiteral("close"));
        connect(close, &QPushButton::clicked, this, [self] {
            if (self) self->closePage();
        });
        row->addWidget(close);
    }
    row->addStretch(1);
    return box;
}

void GroupCallPage::scheduleRebuild()
{
    if (m_rebuildQueued || m_tornDown) return;
    m_rebuildQueued = true;
    QMetaObject::invokeMethod(this, [this] {
        m_rebuildQueued = false;
        rebuild();
    }, Qt::QueuedConnection);
}

void GroupCallPage::rebuild()
{
    if (m_tornDown) return;
    ++m_rebuilds;
    static_cast<QLabel*>(m_statusLine)->setText(statusText());
    auto* col = static_cast<QVBoxLayout*>(layout());
    // The old parts go later: the button that was pressed may be what runs now.
    for (QWidget* old : {m_body, m_controls}) {
        if (!old) continue;
        old->hide();
        old->setObjectName(QString());
        for (auto* child : old->findChildren<QObject*>()) child->setObjectName(QString());
        col->removeWidget(old);
        old->deleteLater();
    }
    GroupCallController& c = *m_call;
    auto* body = new QWidget(this);
    body->setObjectName(QStringLiteral("body"));
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(0, 0, 0, 0);
    TileGrid* grid = nullptr;
    if (c.active() || c.phase() == GroupCallPhase::idle) {
        grid = buildGrid(body);
        stack->addWidget(grid, 1);
    } else {
        QLabel* end = whiteLabel(statusText(), 18, false, body);
        end->setObjectName(QStringLiteral("endText"));
        end->setAlignment(Qt::AlignCenter);
        end->setWordWrap(true);
        stack->addWidget(end, 1);
    }
    if (const QString text = notice(); !text.isEmpty()) {
        // Floats over the foot of the grid: the tiles keep their size.
        auto* box = new CallNotice(text, body, grid);
        if (grid) box->raise();
        else stack->addWidget(box, 0, Qt::AlignHCenter);
    }
    m_body = body;
    m_controls = buildControls(this);
    col->addWidget(m_body, 1);
    col->addWidget(m_controls);
}

void GroupCallPage::leave()
{
    m_call->leave();
    closePage();
}

void GroupCallPage::back()
{
    if (m_call->active()) return leave();
    closePage();
}

void GroupCallPage::closePage()
{
    if (m_closed) return;
    m_closed = true;
    tearDown();
    emit closed();
    deleteLater();
}

void GroupCallPage::tearDown()
{
    if (m_tornDown) return;
    m_tornDown = true;
    m_clock.cancel();
    m_noticeTimer.cancel();
    m_ringback.stop();
    disconnect(m_call.get(), nullptr, this, nullptr);
    // A running call is left.
    m_call->dispose();
}

}  // namespace wdn::ui
