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
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QToolButton>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace wdn::ui {

namespace {

const QColor kGreen(0x2e, 0x7d, 0x32);
const QColor kRed(0xc6, 0x28, 0x28);
const QColor kTeal(0x00, 0x89, 0x7b);
const QColor kTile(0x26, 0x32, 0x38);
constexpr int kGap = 6;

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

void blackPage(QWidget* page)
{
    page->setAutoFillBackground(true);
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::WindowText, Qt::white);
    page->setPalette(pal);
}

QLabel* whiteLabel(const QString& text, int points, bool bold, QWidget* parent)
{
    QLabel* l = plainLabel(text, parent);
    QFont f = l->font();
    f.setPointSize(points);
    f.setBold(bold);
    l->setFont(f);
    l->setStyleSheet(QStringLiteral("color:white"));
    return l;
}

// A filled circle with its icon at 45 % of it, and the caption below in 12-point white.
QWidget* roundButton(Glyph glyph, const QString& caption, const char* name, const QColor& colour, int diameter,
                     const QColor& iconColour, std::function<void()> action, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(6);
    auto* b = new QToolButton(box);
    b->setObjectName(QString::fromLatin1(name));
    b->setAccessibleName(caption);
    b->setFixedSize(diameter, diameter);
    const int icon = static_cast<int>(std::lround(diameter * 0.45));
    b->setIconSize(QSize(icon, icon));
    b->setIcon(glyphIcon(glyph, iconColour, icon));
    b->setStyleSheet(QStringLiteral("QToolButton{background:%1;border:none;border-radius:%2px}")
                         .arg(colour.name(QColor::HexArgb))
                         .arg(diameter / 2));
    b->setCursor(Qt::PointingHandCursor);
    QObject::connect(b, &QToolButton::clicked, box, [action] { action(); });
    col->addWidget(b, 0, Qt::AlignHCenter);
    // The caption wraps under its button rather than being cut.
    QLabel* l = captionLabel(caption, box);
    QFont f = l->font();
    f.setPointSize(12);
    l->setFont(f);
    l->setStyleSheet(QStringLiteral("color:white"));
    col->addWidget(l, 0, Qt::AlignHCenter);
    return box;
}

QPixmap groupAvatar(int size)
{
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kTeal);
    p.drawEllipse(0, 0, size, size);
    // Three heads: the group.
    const double u = size / 40.0;
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(20 * u, 15 * u), 5 * u, 5 * u);
    p.drawEllipse(QPointF(11 * u, 19 * u), 4 * u, 4 * u);
    p.drawEllipse(QPointF(29 * u, 19 * u), 4 * u, 4 * u);
    p.drawRoundedRect(QRectF(13 * u, 22 * u, 14 * u, 9 * u), 4 * u, 4 * u);
    p.drawRoundedRect(QRectF(5 * u, 24 * u, 10 * u, 7 * u), 3 * u, 3 * u);
    p.drawRoundedRect(QRectF(25 * u, 24 * u, 10 * u, 7 * u), 3 * u, 3 * u);
    return pm;
}

// One person of the call: the picture (or the initial), the microphone mark and the name.
class Tile : public QWidget {
public:
    Tile(const QString& name, const QString& line, rtc::VideoRenderer* video, bool mirrored, bool micOff, QWidget* parent)
        : QWidget(parent), m_name(name), m_line(line), m_micOff(micOff)
    {
        setObjectName(QStringLiteral("tile"));
        setProperty("name", name);
        setProperty("line", line);
        setProperty("video", video != nullptr);
        setProperty("micOff", micOff);
        if (video) {
            m_view = new VideoView(this);
            m_view->setRenderer(video);
            m_view->setMirrored(mirrored);
            m_view->setFit(VideoView::Fit::Cover);
            m_view->setCornerRadius(12);
            m_view->lower();
        }
    }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        if (m_view) m_view->setGeometry(rect());
        layoutBar();
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()), 12, 12);
        if (!m_view) {
            p.fillPath(box, kTile);
            const int d = std::max(24, std::min(width(), height()) / 3);
            const QRect circle(width() / 2 - d / 2, height() / 2 - d / 2, d, d);
            p.setPen(Qt::NoPen);
            p.setBrush(kTeal);
            p.drawEllipse(circle);
            QFont f = font();
            f.setPixelSize(d / 2);
            f.setBold(true);
            p.setFont(f);
            p.setPen(Qt::white);
            p.drawText(circle, Qt::AlignCenter, m_name.isEmpty() ? QStringLiteral("?") : m_name.left(1).toUpper());
        }
    }

public:
    // The bottom line goes over the picture: drawn by a child raised above the video.
    void addNameLine()
    {
        auto* bar = new QWidget(this);
        bar->setAttribute(Qt::WA_TransparentForMouseEvents);
        // A light shade keeps the name readable over a bright picture.
        bar->setAttribute(Qt::WA_StyledBackground);
        bar->setStyleSheet(QStringLiteral("background:rgba(0,0,0,90);border-bottom-left-radius:12px;border-bottom-right-radius:12px"));
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(8, 2, 8, 6);
        row->setSpacing(4);
        if (m_micOff) {
            auto* mic = new QLabel(bar);
            mic->setObjectName(QStringLiteral("micOff"));
            mic->setPixmap(glyphPixmap(Glyph::MicrophoneOff, Qt::white, 16));
            row->addWidget(mic);
        }
        auto* name = new ElidedLabel(m_line, bar);
        name->setStyleSheet(QStringLiteral("color:white;background:transparent"));
        row->addWidget(name, 1);
        m_bar = bar;
        bar->raise();
        layoutBar();
    }
    void layoutBar()
    {
        if (!m_bar) return;
        const int h = m_bar->sizeHint().height();
        m_bar->setGeometry(0, height() - h, width(), h);
    }
private:
    QString m_name;
    QString m_line;
    bool m_micOff;
    VideoView* m_view = nullptr;
    QWidget* m_bar = nullptr;
};

// Places its tiles as the grid says, on every resize.
class Grid : public QWidget {
public:
    using QWidget::QWidget;
    void add(QWidget* tile) { m_tiles.push_back(tile); }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        const auto rects = groupGridRects(static_cast<int>(m_tiles.size()), size());
        for (size_t i = 0; i < m_tiles.size(); ++i) m_tiles[i]->setGeometry(rects[i]);
    }

private:
    std::vector<QWidget*> m_tiles;
};

// Who joined or left: a dark pill floating over the bottom of its parent, wrapping when long.
class Notice : public QLabel {
public:
    Notice(const QString& text, QWidget* parent) : QLabel(parent)
    {
        setObjectName(QStringLiteral("notice"));
        setTextFormat(Qt::PlainText);
        setText(text);
        setWordWrap(true);
        setAlignment(Qt::AlignCenter);
        QFont f = font();
        f.setPointSize(13);
        setFont(f);
        setStyleSheet(QStringLiteral("color:white;background:rgba(0,0,0,180);border-radius:10px;padding:6px 12px"));
        parent->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) place();
        return false;
    }
    void showEvent(QShowEvent*) override { place(); }

private:
    void place()
    {
        if (parentWidget()->layout() && parentWidget()->layout()->indexOf(this) >= 0) return;
        const QSize box = parentWidget()->size();
        const int width = std::min(sizeHint().width(), box.width() - 24);
        const int height = heightForWidth(width);
        setGeometry((box.width() - width) / 2, std::max(0, box.height() - height - 12), width, height);
    }
};

}  // namespace

int groupGridColumns(int n, bool landscape)
{
    if (n <= 1) return 1;
    if (n == 2) return landscape ? 2 : 1;
    if (n <= 4) return 2;
    return landscape ? 3 : 2;
}

std::vector<QRect> groupGridRects(int n, const QSize& box)
{
    std::vector<QRect> out;
    if (n <= 0) return out;
    const int cols = groupGridColumns(n, box.width() > box.height());
    const int rows = (n + cols - 1) / cols;
    const int w = std::max(0, (box.width() - (cols - 1) * kGap) / cols);
    const int h = std::max(0, (box.height() - (rows - 1) * kGap) / rows);
    for (int i = 0; i < n; ++i) {
        const int row = i / cols;
        const int inRow = std::min(cols, n - row * cols);
        const int left = (box.width() - (inRow * w + (inRow - 1) * kGap)) / 2;
        const int col = i % cols;
        out.emplace_back(left + col * (w + kGap), row * (h + kGap), w, h);
    }
    return out;
}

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
    add(roundButton(Glyph::HangUp, QString(), "decline", kRed, 64, Qt::white, [self] {
        if (self) self->decline();
    }, buttons), "gcall.decline");
    if (video())
        add(roundButton(Glyph::Video, QString(), "answerVideo", kGreen, 64, Qt::white, [self] {
            if (self) self->answer(true);
        }, buttons), "gcall.join");
    add(roundButton(Glyph::Phone, QString(), "answerAudio", kGreen, 64, Qt::white, [self] {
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
    m_notice = qgt(("gcall." + kind).toStdString(), {{"name", name.toStdString()}});
    scheduleRebuild();
    m_noticeTimer.once(kNoticeMs, [this] {
        m_notice.clear();
        scheduleRebuild();
    });
}

QWidget* GroupCallPage::buildGrid(QWidget* parent)
{
    auto* grid = new Grid(parent);
    grid->setObjectName(QStringLiteral("grid"));
    GroupCallController& c = *m_call;
    const bool ownVideo = c.active() && m_video && c.cam() && c.hasCamera();
    auto* own = new Tile(qgt("gcall.you"), qgt("gcall.you"), ownVideo ? c.localRenderer() : nullptr, true, !c.mic(), grid);
    own->addNameLine();
    grid->add(own);
    for (const auto& p : c.peers()) {
        QString line = p->name;
        if (!p->connected) line += QStringLiteral(" · ") + qgt("gcall.connecting");
        const bool video = m_video && p->video && p->hasFrame;
        auto* tile = new Tile(p->name, line, video ? p->renderer.get() : nullptr, false, !p->mic, grid);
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
        row->addWidget(roundButton(Glyph::HangUp, qgt("gcall.end"), "end", kRed, 54, Qt::white, [self] {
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
    QWidget* grid = nullptr;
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
    if (!m_notice.isEmpty()) {
        // Floats over the foot of the grid: the tiles keep their size.
        auto* notice = new Notice(m_notice, body);
        if (grid) notice->raise();
        else stack->addWidget(notice, 0, Qt::AlignHCenter);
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
