// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include "ui/pane/pane_text.h"

#include <QMimeData>

#include <functional>

// What a pane puts on the clipboard: a frozen view of the selection, and the
// text built from it only when a program asks for it. So a copy of a large
// history returns at once and costs no memory until it is pasted, and a paste
// gives what was selected at the copy, even after the pane was cleared.
class LazyClipboardData : public QMimeData
{
    Q_OBJECT
public:
    // Builds the copied text, as UTF-8, from the selection.
    using Build = std::function<QByteArray(const PaneText::Snapshot &selection)>;

    LazyClipboardData(PaneText::Snapshot selection, Build build);

    QStringList formats() const override;

    const PaneText::Snapshot &selection() const { return m_selection; }
    const Build &build() const { return m_build; }

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

private:
    PaneText::Snapshot m_selection;
    Build m_build;
};

// Puts the selection on the system clipboard, to be built when asked for.
void copyLazily(PaneText::Snapshot selection, LazyClipboardData::Build build);

// What copying bytes from a pane gives (each byte its own character, each
// CR LF pair "\n") as UTF-8, built on several threads for a large selection,
// so that the program that asks waits for it as briefly as the machine allows.
QByteArray copyTextUtf8(const PaneText::Snapshot &selection);
