// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "common/settings.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

namespace {

const QString kOrganization = QStringLiteral("Tarvoli");
const QString kApplication = QStringLiteral("Tarvoli");

// The files QSettings reads for this organisation and program: the user's
// own first, then the system's, each for the program and for the whole
// organisation.
QStringList settingsFiles()
{
    QStringList files;
    for (const QString &folder : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation)) {
        files << QStringLiteral("%1/%2/%3.conf").arg(folder, kOrganization, kApplication)
              << QStringLiteral("%1/%2.conf").arg(folder, kOrganization);
    }
    return files;
}

// Where this run keeps what it is told when the user's file is left alone.
QString runOnlyFile()
{
    static QTemporaryDir folder;
    return folder.filePath(QStringLiteral("Tarvoli.conf"));
}

} // namespace

QString settingsProblem()
{
    for (const QString &file : settingsFiles()) {
        const QFileInfo info(file);
        // exists() and isFile() follow links; a link that leads nowhere is
        // replaced by a file of our own when written, like a missing file.
        if (info.exists() && !info.isFile())
            return QStringLiteral("Settings are neither read nor written this run: %1 is not a regular file. "
                                  "Tarvoli starts with its defaults.")
                .arg(file);
    }
    return {};
}

std::unique_ptr<QSettings> tarvoliSettings()
{
    const QString problem = settingsProblem();
    if (problem.isEmpty())
        return std::make_unique<QSettings>(kOrganization, kApplication);
    static bool told = false;
    if (!told) {
        told = true;
        std::fprintf(stderr, "%s\n", qPrintable(problem));
    }
    return std::make_unique<QSettings>(runOnlyFile(), QSettings::IniFormat);
}
