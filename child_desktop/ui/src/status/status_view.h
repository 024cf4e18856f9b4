#pragma once
// The status screen: what the parents' rules do right now, from the agent's status document,
// and the child's actions below it. It keeps nothing; the page gives it new inputs.

#include "wdn/json.h"

#include <QLabel>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;

namespace wdn::ui {

struct StatusViewInputs {
    std::optional<Json> status;
    std::function<void()> askMoreTime;
    std::function<void()> askInternet;
    std::function<void()> resume;
    std::function<void()> parentArea;
    // Empty actions hide their buttons.
    std::function<void()> openChat;
    int chatUnread = 0;
    QString chatLabel;
    std::function<void()> openGroups;
    int groupUnread = 0;
    QString groupLabel;
    std::function<void()> openCall;
    QString callLabel;
    std::function<void()> openAbout;
    std::function<QWidget*(QWidget* parent)> permissionCard;
};

class StatusView : public QWidget {
    Q_OBJECT
public:
    explicit StatusView(StatusViewInputs inputs, QWidget* parent = nullptr);
    // Rebuilds the content, keeping the scroll position.
    void setInputs(StatusViewInputs inputs);

private:
    void build();
    StatusViewInputs m_in;
    QScrollArea* m_scroll = nullptr;
};

// Local hour and minute "HH:MM" of an ISO-8601 text; empty when it does not parse.
QString hhmm(const Json& value);
// A part of a mixed-direction line set apart, so that its letters keep their own order.
QString isolated(const QString& text);
// "label · start - end" of a schedule row, ordered sensibly in left-to-right and right-to-left lines.
QString scheduleTitle(const QString& label, const QString& start, const QString& end);
// Title of the internet row.
QString netOffText(const Json& value);
// Name of a web-filter level.
QString levelName(const Json& value);
// "Every day" for seven days, else the day names joined with ", ".
QString daysText(const Json& days);
// The fraction of the usage bar: used / (used + remaining), 1 when the limit is 0.
double usageFraction(const Json& status);

}  // namespace wdn::ui
