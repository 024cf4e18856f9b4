#pragma once
// The call page's texts, in Vietnamese and English only: the current language's text, else the
// English one, else the key; "{name}" filled in.

#include <QString>

#include <string_view>
#include <vector>

namespace wdn::ui {

QString callText(std::string_view key, const QString& name = {});
// The same lookup in a given language (checks of the table).
QString callTextIn(std::string_view lang, std::string_view key, const QString& name = {});
// The lock screen's and the status screen's call buttons.
QString callButtonLabel();
QString callMainLabel();
// Every key, in table order.
const std::vector<std::string_view>& callTextKeys();

}  // namespace wdn::ui
