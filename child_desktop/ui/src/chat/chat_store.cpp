#include "chat/chat_store.h"

#include "chat/chat_files.h"
#include "chat/pending_messages.h"

#include <QPointer>

#include <algorithm>

namespace wdn::ui {

ChatMsg ChatMsg::fromJson(const Json& m, const QDateTime& now)
{
    ChatMsg msg;
    msg.id = json::readInt(m, "id", 0);
    msg.fromChild = json::readText(m, "from") == "child";
    if (auto by = json::readOptText(m, "by")) msg.by = QString::fromStdString(*by);
    auto text = m.find("text");
    if (text != m.end() && !text->is_null()) msg.text = QString::fromStdString(json::textForm(*text));
    msg.at = messageTime(m, now);
    return msg;
}

ChatStore::ChatStore(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps)) {}

ChatStore::~ChatStore() { dispose(); }

void ChatStore::start()
{
    if (m_watch || m_disposed) return;
    QPointer<ChatStore> self(this);
    m_watch = std::make_unique<DirWatch>(
        m_deps.shared, std::set<QString>{QStringLiteral("chat.json")},
        [self](std::function<void()> done) {
            if (self) self->read();
            done();
        },
        [self] { return self && self->m_pageOpen; }, kFastMs, kSlowMs, *m_deps.timers, m_deps.watches);
    m_watch->start();
}

void ChatStore::dispose()
{
    if (m_disposed) return;
    m_disposed = true;
    if (m_watch) m_watch->dispose();
    onMessage = nullptr;
}

void ChatStore::read()
{
    if (m_disposed) return;
    const auto doc = readSharedObject(m_deps.shared + QStringLiteral("/chat.json"));
    if (!doc) return;
    try {
        std::optional<std::string> stamp = json::readOptText(*doc, "updatedAt");
        if (stamp == m_updatedAt) return;
        // Kept even if the rest fails: the same file is not applied again.
        m_updatedAt = std::move(stamp);
        const QDateTime now = m_deps.clock->now();
        std::vector<ChatMsg> list;
        for (const auto& m : json::readObjects(*doc, "messages")) list.push_back(ChatMsg::fromJson(m, now));
        apply(std::move(list), refusedRequests(*doc));
    } catch (const ReadError&) {
    }
}

void ChatStore::apply(std::vector<ChatMsg> list, const std::vector<QString>& refused)
{
    const int64_t previous = m_lastId;
    m_messages = std::move(list);
    // A refused message stays, marked: it was not sent. A confirmed one takes away one
    // pending copy of its text.
    markRefused(m_pending, refused);
    confirmPending(m_pending, m_messages, [](const ChatMsg& m) { return m.fromChild; });
    int64_t highest = 0;
    for (const auto& m : m_messages) highest = std::max(highest, m.id);
    if (previous >= 0) {
        const ChatMsg* newest = nullptr;
        int64_t count = 0;
        for (const auto& m : m_messages)
            if (!m.fromChild && m.id > previous) {
                ++count;
                newest = &m;
            }
        if (newest) {
            if (!m_pageOpen) m_unread += count;
            const ChatMsg copy = *newest;
            if (onMessage) onMessage(copy);
        }
    }
    m_lastId = highest;
    emit changed();
}

std::vector<ChatMsg> ChatStore::all() const
{
    std::vector<ChatMsg> list = m_messages;
    list.insert(list.end(), m_pending.begin(), m_pending.end());
    return list;
}

void ChatStore::send(const QString& typed)
{
    const QString text = typed.trimmed();
    if (text.isEmpty() || m_disposed) return;
    const QDateTime now = m_deps.clock->now();
    // Two messages in one microsecond still get two files.
    const int64_t micros = std::max(m_deps.clock->nowUs(), m_lastMicros + 1);
    const auto name = writeMessageRequest(m_deps.inbox, QStringLiteral("chat-"), micros,
                                          Json{{"text", text.toStdString()}});
    if (!name) return;
    m_lastMicros = micros;
    ChatMsg msg;
    msg.fromChild = true;
    msg.text = text;
    msg.at = now;
    msg.pending = true;
    msg.request = *name;
    msg.sentAfter = m_lastId;
    m_pending.push_back(std::move(msg));
    emit changed();
}

void ChatStore::markRead()
{
    if (m_unread == 0) return;
    m_unread = 0;
    emit changed();
}

}  // namespace wdn::ui
