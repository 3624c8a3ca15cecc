// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include "ui/pane/pane_search.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QTimer>

#include <vector>

class LogPane;
class QLabel;
class QLineEdit;
class QToolButton;

// The find bar under a pane: text, or a byte sequence, searched for over the
// pane's whole history while it goes on growing. Counting runs in slices
// between events, so the window never waits for it.
class FindBar : public QFrame
{
    Q_OBJECT
public:
    explicit FindBar(LogPane *pane);

    // Shows the bar and gives its field the focus, with the query selected.
    void open();
    // Hides the bar, stops the search and gives the focus back to the pane.
    void close();
    // The next match (forward) or the one before, wrapping at either end.
    void findAgain(bool forward);
    // As if `query` had been typed into the field.
    void find(const QString &query);

    QLineEdit *field() const { return m_field; }
    // "3 of 41", or why there is none.
    QString status() const;
    // True while matches are still being counted or looked for.
    bool busy() const;
    // The current match as [from, to) of the searched bytes, or -1.
    qsizetype matchStart() const { return m_current; }

signals:
    void shownChanged();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class Seek { None, Forward, Backward };

    panesearch::Haystack haystack() const;
    bool bytesWanted() const;
    void restart(bool seekFromSelection);
    void startSeek(Seek direction, qsizetype from);
    void work();
    bool seekStep(const panesearch::Haystack &hay, const QElapsedTimer &slice);
    void countStep(const panesearch::Haystack &hay);
    void found(qsizetype at);
    qsizetype indexOf(qsizetype at) const;
    void showStatus();
    void contentChanged(bool atEnd);

    LogPane *m_pane;
    QLineEdit *m_field;
    QToolButton *m_case;
    QToolButton *m_bytes;
    QToolButton *m_previous;
    QToolButton *m_next;
    QLabel *m_status;
    QTimer m_work;

    panesearch::Needle m_needle;
    bool m_valid = false;
    qsizetype m_current = -1;
    // Where typing searches from: the selection when the bar opened, or the
    // match that Next or Previous went to last. A query typed a character at
    // a time would otherwise creep on from one partial match to the next.
    qsizetype m_origin = 0;
    bool m_navigating = false;
    // A search for the next match: where it goes on from, and where it began,
    // so that it stops once it has gone round.
    Seek m_seek = Seek::None;
    qsizetype m_seekAt = 0;
    qsizetype m_seekOrigin = 0;
    bool m_seekWrapped = false;
    // Counting: matches starting before m_countedTo, and for each stretch of
    // kWindow bytes the matches before it, so that a match's number is found
    // by counting within one stretch.
    qsizetype m_countedTo = 0;
    qsizetype m_total = 0;
    std::vector<qsizetype> m_before;
};
