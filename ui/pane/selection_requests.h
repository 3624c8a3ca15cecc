// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

class LazyClipboardData;

// Qt answers another program's request for the clipboard at once, on the
// window's thread, so a large copied text would be built while the window
// waits. Where the windowing system lets a request wait (X11), a request for
// the text of `data` is held back instead, the text built on other threads,
// and the request answered once it is there. Elsewhere this does nothing.
void holdSelectionRequests(LazyClipboardData *data);
