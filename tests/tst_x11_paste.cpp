// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
// Another program pasting the data pane's copy on a real X server (run by
// on_xvfb.sh): the window answers while it goes on with its work, small
// texts at once and large ones in pieces, with what was selected at the Copy.
#include "common/charset.h"
#include "ui/pane/log_pane.h"

#include <QApplication>
#include <QClipboard>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

class tst_X11Paste : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void anotherProgramPastesTheCopy_data();
    void anotherProgramPastesTheCopy();
};

void tst_X11Paste::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server: run through on_xvfb.sh");
}

void tst_X11Paste::anotherProgramPastesTheCopy_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("clear");
    QTest::newRow("a line") << qsizetype(40) << false;
    // Far beyond one piece of the transfer, and several store blocks.
    QTest::newRow("3 MiB, then Clear") << qsizetype(3 << 20) << true;
}

void tst_X11Paste::anotherProgramPastesTheCopy()
{
    QFETCH(qsizetype, size);
    QFETCH(bool, clear);
    LogPane pane;
    QByteArray received;
    for (int i = 0; received.size() < size; ++i)
        received += QByteArray::number(i) + QByteArray(" \xe9\x80\t\0line\r\n", 11);
    received.truncate(size);
    pane.appendRaw(received);
    pane.selectAll();
    const QString wanted = charset::toCopyText(pane.text());
    pane.copy();
    if (clear)
        pane.clear();

    QProcess paste;
    paste.start(QStandardPaths::findExecutable(QStringLiteral("xclip")),
                {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    QVERIFY(paste.waitForStarted());
    // The window's event loop runs meanwhile: it answers the request.
    QByteArray pasted;
    QObject::connect(&paste, &QProcess::readyReadStandardOutput, &paste,
                     [&] { pasted += paste.readAllStandardOutput(); });
    QTRY_COMPARE_WITH_TIMEOUT(paste.state(), QProcess::NotRunning, 60000);
    pasted += paste.readAllStandardOutput();
    QCOMPARE(paste.exitCode(), 0);
    QCOMPARE(pasted.size(), wanted.toUtf8().size());
    QCOMPARE(pasted, wanted.toUtf8());
}

QTEST_MAIN(tst_X11Paste)
#include "tst_x11_paste.moc"
