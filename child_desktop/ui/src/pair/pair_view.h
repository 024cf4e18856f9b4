#pragma once
// The pairing screen: the parent types the 8-digit link code from the Parent app here.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace wdn::ui {

class PairView : public QWidget {
    Q_OBJECT
public:
    // The pairing action: takes the code and calls back with none on success, else the text.
    using PairAction = std::function<void(const QString& code, std::function<void(std::optional<QString>)> done)>;
    enum class Phase { Idle, Busy, Done };

    explicit PairView(PairAction action, QWidget* parent = nullptr);
    Phase phase() const { return m_phase; }
    QString error() const { return m_error.value_or(QString()); }

    // Keeps digits, spaces and "-" only, at most 11 characters.
    static QString filterCode(const QString& typed);

private:
    void submit();
    void refreshView();

    PairAction m_action;
    Phase m_phase = Phase::Idle;
    std::optional<QString> m_error;
    QLabel* m_icon = nullptr;
    QLineEdit* m_code = nullptr;
    QPushButton* m_button = nullptr;
    QWidget* m_busyNote = nullptr;
    QWidget* m_doneNote = nullptr;
    QWidget* m_errorNote = nullptr;
    QLabel* m_errorText = nullptr;
};

}  // namespace wdn::ui
