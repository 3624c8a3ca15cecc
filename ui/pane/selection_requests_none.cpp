// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "ui/pane/selection_requests.h"

void holdSelectionRequests(LazyClipboardData *) {}
