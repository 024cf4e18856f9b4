#pragma once
// Pages pushed over the home screen (chat, groups, calls): the top one is shown; each page
// closes itself with its back control. A page that goes, however it goes, leaves the stack.

#include <QPointer>
#include <QStackedLayout>
#include <QWidget>

#include <functional>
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
    // Shows only the pages the filter lets through (the topmost of them, else the base);
    // none: every page.
    void setFilter(std::function<bool(QWidget*)> filter);
    // Looks at the filter's answers again.
    void refresh() { showTop(); }
    // Hands the open pages over to another stack (the home page is built anew), in order.
    std::vector<QWidget*> takePages();

private:
    void drop(QObject* page);
    void showTop();

    QStackedLayout* m_layout = nullptr;
    QWidget* m_base = nullptr;
    std::vector<QPointer<QWidget>> m_pages;
    bool m_baseOnly = false;
    bool m_gone = false;
    std::function<bool(QWidget*)> m_filter;
};

// Closes the pushed page that holds w (a back arrow calls this).
void closePage(QWidget* w);
// Marks a page that may stand over the lock screen (the messages), and asks for the mark.
void allowOverLock(QWidget* page);
bool allowedOverLock(const QWidget* page);

}  // namespace wdn::ui
