#include "CListMsgView.h"

#include "CListUserView.h"
#include "msgDelegate.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QHeaderView>
#include <QTimer>

#include <algorithm>

namespace {

// The measuring one event-loop turn may do: a burst of long lines is taken in over several
// turns, with the window's other events and its painting in between.
constexpr qint64 kMeasureSliceMs = 10;

} // namespace

CListMsgView::CListMsgView(QWidget* parent) : QTableView(parent) {}

void CListMsgView::init(CListUserView* userList)
{
    m_userList = userList;
    setModel(&m_model);
    setShowGrid(false);
    setStyleSheet(QStringLiteral("selection-background-color:#fdfdfd;selection-color:#000000;"));
    horizontalHeader()->setVisible(false);
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->setVisible(false);
    // Rows are measured here, each once: a header that sized them to their contents would lay out
    // the whole history for every new line.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // A long line is taller than the view: it scrolls through, not past.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    QFont headerFont(QStringLiteral("Microsoft YaHei"), 9);
    headerFont.setBold(true);
    m_delegate = new msgDelegate(headerFont, QStringLiteral(":/pic/zj"), this);
    setItemDelegate(m_delegate);
    connect(&m_model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        m_measured.insert(m_measured.begin() + first, static_cast<size_t>(last - first + 1), false);
        m_unmeasured += last - first + 1;
        measureLater();
    });
    connect(&m_model, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex&, int first, int last) {
        const auto from = m_measured.begin() + first, to = m_measured.begin() + last + 1;
        m_unmeasured -= static_cast<int>(std::count(from, to, false));
        m_measured.erase(from, to);
    });
    setSelectionMode(QAbstractItemView::SingleSelection);
}

void CListMsgView::addMessage(int senderId, const QString& senderName, const QString& text, const QDateTime& time,
                              bool named)
{
    m_model.append(ChatMessageEntry{senderId, senderName, text, time}, named);
    m_scrollWanted = true;
}

void CListMsgView::nameSender(int senderId, const QString& name)
{
    // A new name may take the header to another line.
    measureAgain(m_model.nameSender(senderId, name));
}

void CListMsgView::markSentSince(int senderId, const QDateTime& since, const QString& mark)
{
    measureAgain(m_model.markSentSince(senderId, since, mark));
}

void CListMsgView::measureAgain(const std::vector<int>& rows)
{
    if (rows.empty() || !m_delegate || m_measuredWidth < 0) return;
    // Only these rows are measured again (the ones not measured yet are measured as they are now).
    QStyleOptionViewItem option = viewOptions();
    option.rect = QRect(0, 0, m_measuredWidth, 0);
    for (int row : rows)
        if (m_measured[static_cast<size_t>(row)])
            setRowHeight(row, m_delegate->sizeHint(option, m_model.index(row, 0)).height());
}

void CListMsgView::measureLater()
{
    if (m_measurePending) return;
    m_measurePending = true;
    QTimer::singleShot(0, this, &CListMsgView::measureSome);
}

void CListMsgView::measureSome()
{
    m_measurePending = false;
    const int width = viewport()->width();
    if (width != m_measuredWidth) {
        // The one column is stretched over the viewport: every row is measured again for it.
        m_measuredWidth = width;
        std::fill(m_measured.begin(), m_measured.end(), false);
        m_unmeasured = static_cast<int>(m_measured.size());
    }
    QStyleOptionViewItem option = viewOptions();
    option.rect = QRect(0, 0, width, 0);
    QElapsedTimer slice;
    slice.start();
    // The newest first: the view is at the bottom while lines come, and after a burst (or at a new
    // width) the history before them would keep the lines in view at a wrong height for as long as
    // it takes to measure.
    for (int row = static_cast<int>(m_measured.size()) - 1; row >= 0 && m_unmeasured > 0 && m_delegate; --row) {
        if (m_measured[static_cast<size_t>(row)]) continue;
        setRowHeight(row, m_delegate->sizeHint(option, m_model.index(row, 0)).height());
        m_measured[static_cast<size_t>(row)] = true;
        --m_unmeasured;
        if (slice.elapsed() >= kMeasureSliceMs) break;
    }
    if (m_unmeasured > 0) measureLater();
    if (m_scrollWanted) {
        if (m_unmeasured == 0) m_scrollWanted = false;
        // The scroll range follows new heights only on a timer of the view's own: brought up to
        // date first, or the bottom would be the old one.
        updateGeometries();
        scrollToBottom();
    }
}

void CListMsgView::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    // The viewport's width changes with the view's and with a scroll bar that comes or goes.
    if (viewport()->width() != m_measuredWidth) measureLater();
}

void CListMsgView::changeEvent(QEvent* event)
{
    QTableView::changeEvent(event);
    // The texts are measured in the view's font.
    if (event->type() == QEvent::FontChange) {
        m_measuredWidth = -1;
        measureLater();
    }
}
