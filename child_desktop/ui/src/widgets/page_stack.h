#pragma once
// Pages pushed over the home screen (chat, groups, calls): the top one is shown; each page
// closes itself with its back control. A page that goes, however it goes, leaves the stack.

#include <QPointer>
#include <QStackedLayout>
#include <QWidget>

#include <vector>

namespace wdn::ui {

class PageStack : public QWidget {
    Q_OBJECT
public:
    // base: the home screen's holder, always at the bottom.
    explicit PageStack(QWidget* base, QWidget* parent = nullptr);
    ~PageStack() override;

    // Takes the page and shows it on top.
    void push(QWidget* page);
    // Removes the page and deletes it later.
    void close(QWidget* page);
    QWidget* top() const;
    int depth() const { return static_cast<int>(m_pages.size()); }
    // Shows the base alone (strip mode) or the top page again; the pages stay open meanwhile.
    void setBaseOnly(bool on);
    bool baseOnly() const { return m_baseOnly; }

private:
    void drop(QObject* page);
    void showTop();

    QStackedLayout* m_layout = nullptr;
    QWidget* m_base = nullptr;
    std::vector<QPointer<QWidget>> m_pages;
    bool m_baseOnly = false;
};

// Closes the pushed page that holds w (a back arrow calls this).
void closePage(QWidget* w);

}  // namespace wdn::ui
