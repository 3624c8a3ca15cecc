// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include <QString>

#include <stdexcept>

// A port operation that failed: the device could not be opened, refused a
// setting, or the output queue stayed full. The message is UTF-8.
class PortError : public std::runtime_error
{
public:
    explicit PortError(const QString &message) : std::runtime_error(message.toStdString()) {}
};
