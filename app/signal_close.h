// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

// On SIGTERM, SIGINT or SIGHUP, every window is closed as if the user had
// closed it, so the event loop ends with status 0 and the window releases its
// port on the way out. Call once, after the application object exists.
void closeWindowsOnSignals();
