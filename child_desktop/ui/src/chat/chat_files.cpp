#include "chat/chat_files.h"

#include "wdn/atomic_file.h"
#include "wdn/ui/shared_folder.h"

#include <QDir>
#include <QFile>

namespace wdn::ui {

std::optional<Json> readSharedObject(const QString& path, qint64 maxBytes)
{
    const auto data = readSharedFile(path, maxBytes);
    if (!data) return std::nullopt;
    return json::parseObject(std::string_view(data->constData(), static_cast<size_t>(data->size())));
}

bool writeInboxRequest(const QString& inbox, const QString& name, const Json& request)
{
    if (!QDir().mkpath(inbox)) return false;
    // The child can write the inbox: the request is made afresh (exclusive, no link followed)
    // and renamed into place, so a link planted under its name is replaced, never written through.
    const std::string text = json::dump(request);
    return writeFileAtomic(inbox + QLatin1Char('/') + name, QByteArray::fromStdString(text));
}

std::optional<QString> writeMessageRequest(const QString& inbox, const QString& prefix, int64_t micros,
                                           const Json& request)
{
    const QString name = prefix + QString::number(micros) + QStringLiteral(".json");
    if (!writeInboxRequest(inbox, name, request)) return std::nullopt;
    return name;
}

QString textOf(const Json& obj, const char* key)
{
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return {};
    return QString::fromStdString(json::textForm(*it));
}

std::vector<QString> refusedRequests(const Json& doc)
{
    std::vector<QString> names;
    auto list = doc.find("refused");
    if (list == doc.end() || !list->is_array()) return names;
    for (const auto& e : *list) {
        if (!e.is_object()) continue;
        auto name = e.find("request");
        if (name != e.end() && name->is_string()) names.push_back(QString::fromStdString(name->get<std::string>()));
    }
    return names;
}

QDateTime messageTime(const Json& message, const QDateTime& fallback)
{
    auto it = message.find("at");
    if (it == message.end() || !it->is_string()) return fallback;
    const auto t = parseIso(it->get_ref<const std::string&>());
    return t ? t->toLocalTime() : fallback;
}

QString clockText(const QDateTime& at) { return at.toLocalTime().toString(QStringLiteral("HH:mm")); }

}  // namespace wdn::ui
