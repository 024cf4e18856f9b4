#pragma once
// The lock screen: what locked the computer and the ways out (more time, the parents, a parent
// on the spot). It keeps nothing; the page gives it new inputs.

#include "wdn/json.h"

#include <QString>
#include <QWidget>

#include <functional>

class QScrollArea;

namespace wdn::ui {

struct LockViewInputs {
    Json status = Json::object();
    std::function<void()> askMoreTime;
    // Empty actions hide their buttons.
    std::function<void()> openChat;
    QString chatLabel;
    std::function<void()> parentArea;
    std::function<void()> openCall;
    QString callLabel;
    int unread = 0;
    // The session banners above the lock content while strip mode is on too.
    std::function<QWidget*(QWidget* parent)> banners;
};

class LockView : public QWidget {
    Q_OBJECT
public:
    explicit LockView(LockViewInputs inputs, QWidget* parent = nullptr);
    void setInputs(LockViewInputs inputs);

private:
    void build();
    LockViewInputs m_in;
    QWidget* m_banners = nullptr;
    QScrollArea* m_scroll = nullptr;
};

}  // namespace wdn::ui
