// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "ui/pane/find_bar.h"

#include "common/charset.h"
#include "common/line_breaks.h"
#include "ui/pane/log_pane.h"
#include "ui/pane/pane_text.h"
#include "ui/pane/received_bytes.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

#include <algorithm>
#include <chrono>

namespace {

// The longest the window waits for one slice of searching.
constexpr qint64 kSliceMsecs = 8;
// Bytes searched between two looks at the clock.
constexpr qsizetype kStep = qsizetype(1) << 20;
// Matches before every stretch of this many bytes are kept, so that the
// number of a match is found by counting in one stretch.
constexpr qsizetype kWindow = qsizetype(1) << 20;

// The accessible name is set to the tooltip, so glyph-only buttons such as ▲, ▼ and ✕ are
// announced by their meaning.
QToolButton *toolButton(QWidget *parent, const char *name, const QString &text, const QString &tip)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setText(text);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    return button;
}

} // namespace

// The bar is a child of its pane, and its object name is the pane's name with _FIND appended.
FindBar::FindBar(LogPane *pane) : QFrame(pane), m_pane(pane)
{
    setObjectName(pane->objectName() + QStringLiteral("_FIND"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(2, 1, 2, 1);
    row->setSpacing(2);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("FIND_TEXT"));
    m_field->setPlaceholderText(QStringLiteral("Find"));
    m_field->setAccessibleName(QStringLiteral("Find"));
    m_field->setClearButtonEnabled(false);
    // The filter on the field and on the buttons below lets Return, F3, Escape and the Find
    // shortcut work whichever child has the focus.
    m_field->installEventFilter(this);
    m_case = toolButton(this, "FIND_CASE", QStringLiteral("Aa"), QStringLiteral("Match case"));
    m_case->setCheckable(true);
    m_bytes = toolButton(this, "FIND_BYTES", QStringLiteral("Bytes"),
                         QStringLiteral("Bytes: hex pairs (01 03 00) or a decimal list (1,3,0)"));
    m_bytes->setCheckable(true);
    m_previous = toolButton(this, "FIND_PREVIOUS", QStringLiteral("\u25B2"), QStringLiteral("Previous match"));
    m_next = toolButton(this, "FIND_NEXT", QStringLiteral("\u25BC"), QStringLiteral("Next match"));
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("FIND_STATUS"));
    auto *closeButton = toolButton(this, "FIND_CLOSE", QStringLiteral("\u2715"), QStringLiteral("Close"));
    for (QWidget *w : std::initializer_list<QWidget *>{m_case, m_bytes, m_previous, m_next, closeButton})
        w->installEventFilter(this);
    row->addWidget(m_field, 1);
    row->addWidget(m_case);
    row->addWidget(m_bytes);
    row->addWidget(m_previous);
    row->addWidget(m_next);
    row->addWidget(m_status);
    row->addWidget(closeButton);

    // A single-shot timer with a zero interval. Each timeout runs one slice of work, and work()
    // starts it again while busy, so searching is interleaved with other events.
    m_work.setSingleShot(true);
    m_work.setInterval(0);
    connect(&m_work, &QTimer::timeout, this, &FindBar::work);
    // textEdited fires only for user edits, not for setText, so find() calls restart itself and is
    // not counted twice.
    connect(m_field, &QLineEdit::textEdited, this, [this] { restart(true); });
    connect(m_case, &QToolButton::toggled, this, [this] { restart(true); });
    connect(m_bytes, &QToolButton::toggled, this, [this] { restart(true); });
    connect(m_previous, &QToolButton::clicked, this, [this] { findAgain(false); });
    connect(m_next, &QToolButton::clicked, this, [this] { findAgain(true); });
    connect(closeButton, &QToolButton::clicked, this, &FindBar::close);

    // In the text view, an insertion that ends at the pane's end counts as an append and counting
    // goes on. Any other insertion starts the count again.
    connect(pane, &LogPane::textInserted, this, [this](qsizetype at, qsizetype length) {
        if (m_pane->view() == LogPane::View::Text)
            contentChanged(at + length == m_pane->size());
    });
    connect(pane, &LogPane::textRemoved, this, [this] {
        if (m_pane->view() == LogPane::View::Text)
            contentChanged(false);
    });
    connect(pane, &LogPane::receivedAppended, this, [this] {
        if (m_pane->view() == LogPane::View::Hex)
            contentChanged(true);
    });
    connect(pane, &LogPane::cleared, this, [this] { contentChanged(false); });
    // The Bytes toggle is enabled only in the text view, since the hex view always searches bytes
    // (see bytesWanted).
    connect(pane, &LogPane::viewChanged, this, [this] {
        m_bytes->setEnabled(m_pane->view() == LogPane::View::Text);
        if (isVisible())
            restart(false);
    });
    m_bytes->setEnabled(m_pane->view() == LogPane::View::Text);
}

// The origin is taken only when the bar was hidden, so opening it again while it shows keeps the
// place typing searches from.
void FindBar::open()
{
    m_bytes->setEnabled(m_pane->view() == LogPane::View::Text);
    if (!isVisible()) {
        m_origin = m_pane->selectionStart();
        show();
        emit shownChanged();
        // restart(false) counts matches without moving to one.
        restart(false);
    }
    m_field->setFocus(Qt::ShortcutFocusReason);
    m_field->selectAll();
}

// An empty Needle clears the pane's highlight.
void FindBar::close()
{
    m_work.stop();
    m_seek = Seek::None;
    m_pane->setSearchHighlight(panesearch::Needle(), m_pane->view());
    hide();
    emit shownChanged();
    m_pane->setFocus(Qt::OtherFocusReason);
}

// The search reads through a span callback over whichever store the current view shows. The
// lambdas hold pointers to the pane's objects, not copies of the bytes.
panesearch::Haystack FindBar::haystack() const
{
    if (m_pane->view() == LogPane::View::Hex) {
        const ReceivedBytes *bytes = &m_pane->received();
        return {[bytes](qsizetype pos) { return bytes->span(pos); }, bytes->size()};
    }
    const PaneText *text = &m_pane->paneText();
    return {[text](qsizetype pos) { return text->span(pos); }, text->size()};
}

bool FindBar::bytesWanted() const
{
    return m_pane->view() == LogPane::View::Hex || m_bytes->isChecked();
}

// Takes the query afresh and counts from the start again; with
// `seekFromSelection` it also looks for the first match from the selection on.
void FindBar::restart(bool seekFromSelection)
{
    // Every counting and seeking field is reset, and m_before is cleared, so per-stretch totals
    // from an earlier query are never used.
    m_work.stop();
    m_current = -1;
    m_seek = Seek::None;
    m_countedTo = 0;
    m_total = 0;
    m_before.clear();
    const QString query = m_field->text();
    m_valid = false;
    if (bytesWanted()) {
        // A byte query that does not parse, or parses to nothing, leaves m_valid false, and
        // showStatus then shows the format hint.
        if (const auto bytes = panesearch::parseBytes(query); bytes && !bytes->isEmpty()) {
            m_needle = panesearch::Needle(*bytes, false);
            m_valid = true;
        }
    } else if (!query.isEmpty()) {
        // What the text view shows: a line break typed or pasted in is the
        // pane's one kind of line break.
        m_needle = panesearch::Needle(linebreaks::normalize(charset::fromText(query)), !m_case->isChecked());
        m_valid = true;
    }
    // With no usable query the needle is emptied, so the pane's highlight is cleared below.
    if (!m_valid)
        m_needle = panesearch::Needle();
    m_pane->setSearchHighlight(m_needle, m_pane->view());
    // The seek starts from m_origin rather than the live selection, so typing a query a character
    // at a time does not creep forward.
    if (m_valid && seekFromSelection)
        startSeek(Seek::Forward, m_origin);
    // The first slice runs at once rather than after the timer.
    work();
}

void FindBar::find(const QString &query)
{
    m_field->setText(query);
    restart(true);
}

void FindBar::findAgain(bool forward)
{
    // With no usable query, this only refreshes the status text.
    if (!m_valid) {
        restart(false);
        return;
    }
    // Forward goes on from one past the current match, so the same match is not found again.
    // Backward passes the current match's start as the end of its range. With no current match,
    // both start at the selection.
    const qsizetype from = m_current >= 0 ? m_current + (forward ? 1 : 0) : m_pane->selectionStart();
    startSeek(forward ? Seek::Forward : Seek::Backward, from);
    // This is set after startSeek, which clears it. found() then moves m_origin to the match, so
    // later typing searches on from there.
    m_navigating = true;
    work();
}

void FindBar::startSeek(Seek direction, qsizetype from)
{
    m_navigating = false;
    m_seek = direction;
    m_seekAt = from;
    m_seekOrigin = from;
    m_seekWrapped = false;
}

// Each call runs steps for up to kSliceMsecs (8 ms), seeking before counting, then updates the
// status and starts the timer again while work remains.
void FindBar::work()
{
    QElapsedTimer slice;
    slice.start();
    const panesearch::Haystack hay = haystack();
    while (slice.elapsed() < kSliceMsecs && busy()) {
        if (m_seek != Seek::None)
            seekStep(hay, slice);
        else
            countStep(hay);
    }
    showStatus();
    if (busy())
        m_work.start();
}

bool FindBar::busy() const
{
    if (!m_valid)
        return false;
    const qsizetype size =
        m_pane->view() == LogPane::View::Hex ? m_pane->received().size() : m_pane->paneText().size();
    // Counting ends at the last position where a match can still start. Worked: with 10 bytes and
    // a 3-byte needle, that limit is 8, covering starts 0 to 7.
    return m_seek != Seek::None || m_countedTo < size - m_needle.size() + 1;
}

// One stretch of the search for the next or the previous match; true once it
// has ended, with or without a match.
bool FindBar::seekStep(const panesearch::Haystack &hay, const QElapsedTimer &)
{
    if (m_seek == Seek::Forward) {
        // The first pass runs to the end of the haystack. After the wrap it runs from 0 up to
        // where the seek began. Each step covers at most kStep bytes, so the clock is checked
        // between steps.
        const qsizetype end = m_seekWrapped ? m_seekOrigin : hay.size;
        const qsizetype stepEnd = std::min(end, m_seekAt + kStep);
        const qsizetype at = panesearch::findFirst(hay, m_needle, m_seekAt, stepEnd);
        if (at >= 0) {
            found(at);
            return true;
        }
        m_seekAt = stepEnd;
        if (m_seekAt >= end) {
            if (m_seekWrapped) {
                m_seek = Seek::None;
                return true;
            }
            // Reaching the end for the first time wraps to the start. Reaching it a second time
            // ends the seek with no match, leaving m_current as it was.
            m_seekWrapped = true;
            m_seekAt = 0;
        }
        return false;
    }
    // Backward mirrors forward: the first pass runs down to 0, and after the wrap it runs from the
    // end down to the seek's origin.
    const qsizetype begin = m_seekWrapped ? m_seekOrigin : 0;
    const qsizetype start = std::max(begin, m_seekAt - kStep);
    const qsizetype at = panesearch::findLast(hay, m_needle, start, m_seekAt);
    if (at >= 0) {
        found(at);
        return true;
    }
    m_seekAt = start;
    if (m_seekAt <= begin) {
        if (m_seekWrapped) {
            m_seek = Seek::None;
            return true;
        }
        m_seekWrapped = true;
        m_seekAt = hay.size;
    }
    return false;
}

void FindBar::countStep(const panesearch::Haystack &hay)
{
    // This is the same limit busy() uses: the last possible start plus one.
    const qsizetype limit = hay.size - m_needle.size() + 1;
    // At each stretch boundary the running total is recorded once. The size check stops a second
    // push when counting resumes at a boundary after an append. Worked: at m_countedTo = 2 MiB
    // with two entries stored, the total becomes entry 2.
    if (m_countedTo % kWindow == 0 && qsizetype(m_before.size()) == m_countedTo / kWindow)
        m_before.push_back(m_total);
    // A step stops at the next stretch boundary, or earlier at the limit, so no stretch's count
    // spills into the next.
    const qsizetype end = std::min(limit, (m_countedTo / kWindow + 1) * kWindow);
    m_total += panesearch::count(hay, m_needle, m_countedTo, end);
    m_countedTo = end;
}

// Any seek in progress stops, and the pane is asked to show [at, at + needle size).
void FindBar::found(qsizetype at)
{
    m_seek = Seek::None;
    m_current = at;
    if (m_navigating)
        m_origin = at;
    m_pane->showMatch(at, at + m_needle.size());
}

// The number of the match at `at`, from 1, or 0 while counting has not come
// so far.
qsizetype FindBar::indexOf(qsizetype at) const
{
    // A match that counting has not reached yet gets 0, and showStatus shows it as "?".
    if (at < 0 || at >= m_countedTo)
        return 0;
    const qsizetype window = at / kWindow;
    // Worked: for at = 3 MiB + 10, the number is m_before[3] plus the matches from 3 MiB up to
    // `at`, plus one, so only one stretch is recounted.
    return m_before[std::size_t(window)] + panesearch::count(haystack(), m_needle, window * kWindow, at) + 1;
}

QString FindBar::status() const
{
    return m_status->text();
}

void FindBar::showStatus()
{
    QString text;
    if (!m_valid) {
        if (bytesWanted() && !m_field->text().trimmed().isEmpty())
            text = QStringLiteral("Type hex pairs (01 03 00) or a decimal list (1,3,0)");
    } else {
        // Counting is under way when work remains but no seek is pending.
        const bool counting = busy() && m_seek == Seek::None;
        // "No matches" appears only once counting has finished empty with no seek pending.
        // Otherwise the status is "n of total", with an ellipsis while work remains.
        if (!counting && m_total == 0 && m_seek == Seek::None) {
            text = QStringLiteral("No matches");
        } else {
            const qsizetype index = indexOf(m_current);
            text = (index > 0 ? QString::number(index) : QStringLiteral("?")) + QStringLiteral(" of ") +
                   QString::number(m_total) + (busy() ? QStringLiteral("\u2026") : QString());
        }
    }
    m_status->setText(text);
    m_status->setAccessibleName(text);
}

// Bytes came at the end: counting goes on over them. Anything else changed
// what was counted: counting starts again.
void FindBar::contentChanged(bool atEnd)
{
    // A hidden bar or an unusable query ignores content changes entirely.
    if (!isVisible() || !m_valid)
        return;
    if (!atEnd) {
        restart(false);
        return;
    }
    // After an append, counting resumes from m_countedTo. The timer is started only when idle, so
    // a pending slice is not put back.
    if (!m_work.isActive())
        m_work.start();
}

bool FindBar::eventFilter(QObject *watched, QEvent *event)
{
    // Return and Enter act only in the field, so that on a focused button they keep their usual
    // effect. Shift reverses the direction. F3 and Escape act from any watched child.
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const bool shift = key->modifiers() & Qt::ShiftModifier;
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (watched != m_field)
                break;
            findAgain(!shift);
            return true;
        case Qt::Key_F3:
            findAgain(!shift);
            return true;
        case Qt::Key_Escape:
            close();
            return true;
        default:
            // The standard Find shortcut puts the focus back in the field and selects the query,
            // instead of opening the bar a second time.
            if (key->matches(QKeySequence::Find)) {
                m_field->setFocus(Qt::ShortcutFocusReason);
                m_field->selectAll();
                return true;
            }
            break;
        }
    }
    return QFrame::eventFilter(watched, event);
}

// This covers Escape when the frame itself has the focus, which the filter on its children does
// not see.
void FindBar::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QFrame::keyPressEvent(event);
}
