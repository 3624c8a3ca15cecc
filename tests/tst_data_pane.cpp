// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
//
// The data pane as a bench user reads it: the hex view of the received bytes,
// the time of each line and row, and the find bar over the whole history.
#include "common/charset.h"
#include "common/line_breaks.h"
#include "menus.h"
#include "ui/pane/find_bar.h"
#include "ui/pane/hex_rows.h"
#include "ui/pane/log_pane.h"
#include "ui/pane/pane_text.h"
#include "ui/pane/received_bytes.h"
#include "ui/pane/store_blocks.h"
#include "ui/pane/time_column.h"
#include "window_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QToolButton>

#include <thread>

namespace {

// A clock that moves on by one millisecond each time it is read, from a
// morning whose local time is known.
struct StepClock
{
    qint64 now = QDateTime(QDate(2026, 3, 2), QTime(9, 30, 0)).toMSecsSinceEpoch();
    LogPane::Clock clock()
    {
        return [this] { return ++now; };
    }
};

// Cuts `bytes` into pieces of varying length, the same on every run.
QByteArrayList pieces(const QByteArray &bytes, quint32 seed, int longest)
{
    QRandomGenerator random(seed);
    QByteArrayList out;
    for (qsizetype at = 0; at < bytes.size();) {
        const qsizetype n = std::min<qsizetype>(bytes.size() - at, 1 + random.bounded(longest));
        out << bytes.mid(at, n);
        at += n;
    }
    return out;
}

QString status(LogPane &pane)
{
    return pane.findBar()->status();
}

// Types `query` into the find bar as a user does.
void search(LogPane &pane, const QString &query)
{
    QLineEdit *field = pane.findBar()->field();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, query);
}

} // namespace

class tst_DataPane : public QObject
{
    Q_OBJECT
private slots:
    void init();

    void hexRowsAreHexdumpRows_data();
    void hexRowsAreHexdumpRows();
    void hexViewSelectsAndCopiesBytes();
    void viewsSwitchedWhileAStreamArrives();
    void hexViewShowsTheBinaryPanelsBytes();
    void viewAndTimesAreRemembered();
    void saveAsInEachView();

    void timesAreOnePerLineStart();
    void timesFollowEdits();
    void timeColumnKeepsEveryEntry();
    void storesKeepTheirBytesAcrossBlocks();
    void copyAndSaveCarryTimesOnlyWhenShown();

    void searchFindsEveryMatch_data();
    void searchFindsEveryMatch();
    void searchGoesOnWhileDataArrives();
    void findBarFromTheKeyboardAlone();
    void byteSequenceIsTypedAsHexOrDecimal_data();
    void byteSequenceIsTypedAsHexOrDecimal();
};

void tst_DataPane::init()
{
    QSettings(QStringLiteral("Tarvoli"), QStringLiteral("Tarvoli")).clear();
}

void tst_DataPane::hexRowsAreHexdumpRows_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    QTest::newRow("every byte value, twice") << all + all;
    QTest::newRow("a short last row") << QByteArray("\x01\x03\x00\x00\x00\x0a\xc5\xcd\x0d\x0a\x0d", 11);
    QTest::newRow("random, past a chunk") << randomBytes(70000, 7);
}

// Offset and hex columns as `hexdump -C -v` prints them; the character
// column in the pane's character set, with '.' where the text view draws a
// picture or a boxed pair.
void tst_DataPane::hexRowsAreHexdumpRows()
{
    QFETCH(QByteArray, bytes);
    LogPane pane;
    for (const QByteArray &piece : pieces(bytes, 3, 5000))
        pane.appendRaw(piece);
    pane.setView(LogPane::View::Hex);
    QCOMPARE(pane.receivedBytes(), bytes);
    QCOMPARE(pane.hexRowCount(), (bytes.size() + 15) / 16);

    QTemporaryFile file;
    QVERIFY(file.open());
    file.write(bytes);
    file.flush();
    QProcess hexdump;
    hexdump.start(QStringLiteral("hexdump"), {QStringLiteral("-C"), QStringLiteral("-v"), file.fileName()});
    QVERIFY2(hexdump.waitForFinished(), "hexdump from bsdextrautils is needed");
    const QList<QByteArray> lines = hexdump.readAllStandardOutput().split('\n');
    for (qint64 row = 0; row < pane.hexRowCount(); ++row) {
        const QString shown = pane.hexRowText(row);
        // hexdump writes lower case; the columns and the spacing are the same.
        const QByteArray expected = lines[row].left(hexrows::kCharsCell - 3).trimmed().toUpper();
        QCOMPARE(shown.left(hexrows::kCharsCell - 3).trimmed().toLatin1(), expected);
        QString chars;
        for (qsizetype k = row * 16; k < std::min<qsizetype>(bytes.size(), row * 16 + 16); ++k) {
            const auto b = static_cast<unsigned char>(bytes[k]);
            const bool picture = charset::toVisibleChar(b) != charset::toChar(b) || b == '\t' || b == '\r' ||
                                 b == '\n' || charset::isUnassigned(b);
            chars += picture ? QChar(u'.') : charset::toChar(b);
        }
        QCOMPARE(shown.mid(hexrows::kCharsCell - 1), QLatin1Char('|') + chars + QLatin1Char('|'));
    }
}

void tst_DataPane::hexViewSelectsAndCopiesBytes()
{
    LogPane pane;
    pane.resize(700, 300);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    const QByteArray bytes("\x01\x03\x00\x00\x00\x0a\xc5\xcd" "0123456789ABCDEFGH", 26);
    pane.appendRaw(bytes);
    pane.setView(LogPane::View::Hex);
    // From the keyboard: byte 6 to byte 18, Shift+arrows.
    pane.setFocus();
    QTest::keyClick(&pane, Qt::Key_Home, Qt::ControlModifier);
    for (int k = 0; k < 6; ++k)
        QTest::keyClick(&pane, Qt::Key_Right);
    QTest::keyClick(&pane, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(&pane, Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(&pane, Qt::Key_Left, Qt::ShiftModifier);
    QCOMPARE(pane.selectionStart(), 6);
    QCOMPARE(pane.selectionEnd(), 20);
    QCOMPARE(pane.selectedText(), bytes.mid(6, 14));
    QCOMPARE(pane.copyText(), QStringLiteral("00000000                    C5 CD  30 31 32 33 34 35 36 37  |      \u00C5\u00CD01234567|\n"
                                             "00000010  38 39 41 42                                       |89AB|\n"));
    QTest::keyClick(&pane, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), pane.copyText());
    // Typing does not change what was received.
    QTest::keyClicks(&pane, QStringLiteral("xy"));
    QTest::keyClick(&pane, Qt::Key_Backspace);
    QCOMPARE(pane.receivedBytes(), bytes);
    QCOMPARE(pane.text(), linebreaks::normalize(bytes));

    // With the mouse: a drag from the hex digits of byte 2 to the character of byte 4.
    const QRect first = pane.hexCellRect(2);
    const qreal cell = QFontMetricsF(pane.font()).horizontalAdvance(QLatin1Char('0'));
    const QPoint to(pane.hexCellRect(0).left() + int((hexrows::kCharsCell - hexrows::hexCell(0) + 4.5) * cell),
                    first.center().y());
    QTest::mousePress(pane.viewport(), Qt::LeftButton, {}, first.center());
    QMouseEvent move(QEvent::MouseMove, to, pane.viewport()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(pane.viewport(), &move);
    QTest::mouseRelease(pane.viewport(), Qt::LeftButton, {}, to);
    QCOMPARE(pane.selectionStart(), 2);
    QCOMPARE(pane.selectionEnd(), 5);

    // Back in the text view the text's own selection is there again.
    pane.setView(LogPane::View::Text);
    QCOMPARE(pane.selectionEnd(), 0);
}

// The hex view and the text view each hold every byte once, however often
// the user switches while a stream comes in through a real tty.
void tst_DataPane::viewsSwitchedWhileAStreamArrives()
{
    OpenWindow t;
    QVERIFY(t.open());
    t.w.DATEN->setFocus();
    QVERIFY(QTest::qWaitForWindowActive(&t.w));
    QByteArray sent;
    const QByteArray stream = randomBytes(200000, 11) + "\r\nend";
    int switches = 0;
    for (const QByteArray &piece : pieces(stream, 5, 9000)) {
        t.pty.write(piece);
        sent += piece;
        QTest::keyClick(t.w.DATEN, Qt::Key_H, Qt::ControlModifier);
        ++switches;
        QCoreApplication::processEvents();
    }
    if (switches % 2)
        QTest::keyClick(t.w.DATEN, Qt::Key_H, Qt::ControlModifier);
    QTRY_COMPARE(t.w.DATEN->receivedSize(), sent.size());
    QCOMPARE(t.w.DATEN->receivedBytes(), sent);
    QCOMPARE(t.w.DATEN->text(), linebreaks::normalize(sent));
    QCOMPARE(t.w.DATEN->view(), LogPane::View::Text);
    QVERIFY(t.errors.messages.isEmpty());
}

void tst_DataPane::hexViewShowsTheBinaryPanelsBytes()
{
    OpenWindow t;
    QVERIFY(t.open());
    selectMode(t.w, kBinaryMode);
    const QByteArray bytes("\x0d\x00\x0a\xff", 4);
    t.pty.write(bytes);
    QTRY_COMPARE(paneLines(t.w.DATEN).size(), 4);
    QCOMPARE(t.w.DATEN->receivedBytes(), bytes);
    paneAction(t.w, "DATEN_VIEW_HEX")->trigger();
    QCOMPARE(t.w.DATEN->hexRowText(0).left(21), QStringLiteral("00000000  0D 00 0A FF"));
    // "Clear-Protocolls" empties both views.
    t.w.CLEAR_CMDClick();
    QCOMPARE(t.w.DATEN->receivedSize(), 0);
    QCOMPARE(t.w.DATEN->hexRowCount(), 0);
}

void tst_DataPane::viewAndTimesAreRemembered()
{
    {
        OpenWindow t;
        QCOMPARE(t.w.DATEN->view(), LogPane::View::Text);
        QVERIFY(!t.w.DATEN->timesShown());
        paneAction(t.w, "DATEN_VIEW_HEX")->trigger();
        paneAction(t.w, "DATEN_VIEW_TIMES")->trigger();
        QCOMPARE(t.w.DATEN->view(), LogPane::View::Hex);
        QVERIFY(t.w.DATEN->timesShown());
    }
    OpenWindow again;
    QCOMPARE(again.w.DATEN->view(), LogPane::View::Hex);
    QVERIFY(again.w.DATEN->timesShown());
    QVERIFY(paneAction(again.w, "DATEN_VIEW_HEX")->isChecked());
    // The context menu offers both, from the keyboard.
    QVERIFY(activate(again.w));
    again.w.DATEN->setFocus();
    QTest::keyClick(again.w.DATEN, Qt::Key_Menu);
    QTRY_VERIFY(openPopup());
    QVERIFY(actionTexts(openPopup()).contains(QStringLiteral("Hex view")));
    QVERIFY(actionTexts(openPopup()).contains(QStringLiteral("Show times")));
    openPopup()->close();
}

void tst_DataPane::saveAsInEachView()
{
    OpenWindow t;
    const QByteArray bytes("one\rtwo\nthree\x00", 14);
    t.w.DATEN->appendRaw(bytes);
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("text.txt"));
    const QString hex = dir.filePath(QStringLiteral("bytes.bin"));
    auto readFile = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    };
    // In the text view the user may ask for the times in the dialog.
    paneAction(t.w, "DATEN_SAVE_AS")->trigger();
    auto *dialog = t.w.findChild<QFileDialog *>(QStringLiteral("DATEN_SAVE_DIALOG"));
    QVERIFY(dialog);
    auto *times = dialog->findChild<QCheckBox *>(QStringLiteral("DATEN_SAVE_TIMES"));
    QVERIFY(times);
    QVERIFY(!times->isChecked());
    times->setChecked(true);
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    dialog->selectFile(text);
    static_cast<QDialog *>(dialog)->accept();
    QCOMPARE(readFile(text), t.w.DATEN->textWithTimes());
    QVERIFY(readFile(text).endsWith(QByteArray("\tthree\x00", 7)));
    QTRY_VERIFY(!t.w.findChild<QFileDialog *>(QStringLiteral("DATEN_SAVE_DIALOG")));

    paneAction(t.w, "DATEN_VIEW_HEX")->trigger();
    // In the hex view the dialog offers no times: the bytes are saved as they came.
    paneAction(t.w, "DATEN_SAVE_AS")->trigger();
    dialog = t.w.findChild<QFileDialog *>(QStringLiteral("DATEN_SAVE_DIALOG"));
    QVERIFY(dialog);
    QVERIFY(!dialog->findChild<QCheckBox *>(QStringLiteral("DATEN_SAVE_TIMES")));
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    dialog->selectFile(hex);
    static_cast<QDialog *>(dialog)->accept();
    QFile saved(hex);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), bytes);
    QVERIFY(t.errors.messages.isEmpty());
}

// Each line's time is when its first byte came, however the stream was cut;
// a line break that ends a read starts the next line only with its next byte.
void tst_DataPane::timesAreOnePerLineStart()
{
    StepClock clock;
    LogPane pane;
    pane.setClock(clock.clock());
    const qint64 t0 = clock.now;
    // Each append reads the clock once more for the text than for the rows,
    // so the times are told by the order of the reads.
    pane.appendRaw("ab");          // line 0 at the first read
    pane.appendRaw("c\r");         // line 1 has no byte yet
    pane.appendRaw("\nd\ne\r\n");  // lines 1 and 2 start here, line 3 not yet
    pane.appendRaw("f");           // line 3
    QCOMPARE(pane.paneText().lineCount(), 4);
    const qint64 first = pane.lineTime(0);
    QVERIFY(first > t0);
    QVERIFY(pane.lineTime(1) > first);
    QCOMPARE(pane.lineTime(2), pane.lineTime(1));
    QVERIFY(pane.lineTime(3) > pane.lineTime(2));
    // Monotonic over a long stream cut anywhere, one time per line.
    LogPane big;
    big.setClock(clock.clock());
    QByteArray lines;
    for (int n = 0; n < 3000; ++n)
        lines += QByteArray::number(n) + (n % 3 ? "\n" : "\r\n");
    for (const QByteArray &piece : pieces(lines, 9, 40))
        big.appendRaw(piece);
    const qsizetype count = big.paneText().lineCount();
    QCOMPARE(count, 3001);
    for (qsizetype line = 1; line + 1 < count; ++line)
        QVERIFY2(big.lineTime(line) >= big.lineTime(line - 1), qPrintable(QString::number(line)));
    // Rows of the hex view: each the time of the read that brought its first byte.
    for (qint64 row = 1; row < big.hexRowCount(); ++row)
        QVERIFY(big.received().rowTime(row) >= big.received().rowTime(row - 1));
    QVERIFY(big.received().rowTime(big.hexRowCount() - 1) > big.received().rowTime(0));
}

void tst_DataPane::timesFollowEdits()
{
    StepClock clock;
    LogPane pane;
    pane.setClock(clock.clock());
    pane.appendRaw("one\r\ntwo\r\nthree\r\nfour");
    const qint64 two = pane.lineTime(1);
    const qint64 four = pane.lineTime(3);
    // Enter typed in the middle of "two" makes a line that begins now.
    pane.setCursorPosition(7);
    QTest::keyClick(&pane, Qt::Key_Return);
    QCOMPARE(pane.paneText().lineCount(), 5);
    QCOMPARE(pane.lineTime(1), two);
    QVERIFY(pane.lineTime(2) > four);
    QCOMPARE(pane.lineTime(4), four);
    // Deleting two line breaks joins three lines into the first of them.
    pane.setCursorPosition(5);
    pane.setCursorPosition(pane.paneText().lineBegin(3), true);
    QTest::keyClick(&pane, Qt::Key_Delete);
    QCOMPARE(pane.paneText().lineCount(), 3);
    QCOMPARE(pane.lineTime(1), two);
    QCOMPARE(pane.lineTime(2), four);
}

// The compact column gives back every time put in, through runs, blocks and
// edits in the middle.
void tst_DataPane::timeColumnKeepsEveryEntry()
{
    TimeColumn column;
    std::vector<qint64> expected;
    QRandomGenerator random(5);
    qint64 time = 1'700'000'000'000;
    for (int n = 0; n < 9000; ++n) {
        // Repeats, small steps, big steps and the clock set back.
        const int kind = random.bounded(4);
        time += kind == 0 ? 0 : kind == 1 ? random.bounded(30) : kind == 2 ? random.bounded(100000) : -5000;
        const qsizetype repeat = 1 + random.bounded(kind == 0 ? 300 : 2);
        column.append(time, repeat);
        expected.insert(expected.end(), std::size_t(repeat), time);
    }
    for (int n = 0; n < 50; ++n) {
        const qsizetype at = random.bounded(int(expected.size()));
        column.insert(at, n, 2);
        expected.insert(expected.begin() + at, 2, n);
        const qsizetype gone = random.bounded(int(expected.size()) - 5000);
        column.erase(gone, 3000);
        expected.erase(expected.begin() + gone, expected.begin() + gone + 3000);
        column.append(time + n, 3000);
        expected.insert(expected.end(), 3000, time + n);
        column.set(qsizetype(expected.size()) - 1, n);
        expected.back() = n;
    }
    QCOMPARE(column.size(), qsizetype(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i)
        QVERIFY2(column.at(qsizetype(i)) == expected[i], qPrintable(QString::number(i)));
}

void tst_DataPane::storesKeepTheirBytesAcrossBlocks()
{
    const storeblocks::Usage before = storeblocks::usage();
    {
        // Reads of every size, two stores growing side by side so that their
        // blocks interleave in the shared regions.
        QRandomGenerator random(11);
        ReceivedBytes received;
        PaneText text;
        QByteArray model;
        const qsizetype block = qsizetype(storeblocks::kBlockSize);
        while (model.size() < 3 * 1024 * 1024 + 17) {
            const qsizetype n = QList<qsizetype>{1, 7, 4096, block - 1, block, block + 1}[random.bounded(6)];
            QByteArray read(n, Qt::Uninitialized);
            for (char &c : read)
                c = char(random.bounded(256));
            received.append(read.constData(), read.size(), 1000);
            text.append(read.constData(), read.size());
            model += read;
        }
        QCOMPARE(received.size(), model.size());
        QCOMPARE(text.toByteArray(), model);
        for (qsizetype seam = block; seam < model.size(); seam += block) {
            QCOMPARE(received.mid(seam - 3, 6), model.mid(seam - 3, 6));
            QCOMPARE(received.at(seam), static_cast<unsigned char>(model[seam]));
            const auto [data, length] = received.span(seam - 1);
            QCOMPARE(length, qsizetype(1));
            QCOMPARE(*data, model[seam - 1]);
        }
        QCOMPARE(received.mid(0, model.size()), model);

        // A snapshot keeps its blocks while the text changes and is cleared.
        const PaneText::Snapshot kept = text.snapshot(block - 5, 2 * block);
        text.remove(block - 10, 20);
        text.clear();
        QCOMPARE(kept.toByteArray(), model.mid(block - 5, 2 * block));

        // Blocks given back and taken again hold what is written now, not
        // what they held before.
        received.clear();
        const QByteArray again(block + 3, 'z');
        received.append(again.constData(), again.size(), 2000);
        QCOMPARE(received.mid(0, received.size()), again);
        QCOMPARE(received.rowTime(0), qint64(2000));
    }
    // Every region whose blocks all came back went back to the system.
    const storeblocks::Usage after = storeblocks::usage();
    QCOMPARE(after.blocksInUse, before.blocksInUse);
    QVERIFY2(after.regions <= before.regions, qPrintable(QString::number(after.regions)));

    // A block given back on another thread, as a snapshot held by a paste
    // in progress is.
    char *taken = storeblocks::take();
    std::thread([taken] { storeblocks::give(taken); }).join();
    QCOMPARE(storeblocks::usage().blocksInUse, before.blocksInUse);
}

void tst_DataPane::copyAndSaveCarryTimesOnlyWhenShown()
{
    qint64 now = QDateTime(QDate(2026, 3, 2), QTime(9, 30, 0, 5)).toMSecsSinceEpoch();
    LogPane pane;
    pane.setClock([&now] { return now; });
    pane.appendRaw("alpha\r\nbe");
    now += 1234;
    pane.appendRaw("ta\r\ngamma");
    pane.setCursorPosition(2);
    pane.setCursorPosition(pane.size() - 2, true);
    QCOMPARE(pane.copyText(), QStringLiteral("pha\nbeta\ngam"));
    pane.setTimesShown(true);
    QCOMPARE(pane.copyText(),
             QStringLiteral("09:30:00.005\tpha\n09:30:00.005\tbeta\n09:30:01.239\tgam"));
    QCOMPARE(pane.textWithTimes(),
             QByteArray("09:30:00.005\talpha\r\n09:30:00.005\tbeta\r\n09:30:01.239\tgamma"));
    // The text itself has no times in it.
    QCOMPARE(pane.text(), QByteArray("alpha\r\nbeta\r\ngamma"));
    pane.setView(LogPane::View::Hex);
    pane.selectAll();
    QVERIFY(pane.copyText().startsWith(QStringLiteral("09:30:00.005\t00000000  61 6C 70 68")));
    // The second row began with the second read.
    QVERIFY(pane.copyText().contains(QStringLiteral("|\n09:30:01.239\t00000010  6D 61")));
}

void tst_DataPane::searchFindsEveryMatch_data()
{
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<bool>("hex");
    QTest::addColumn<bool>("bytes");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QList<qsizetype>>("matches");

    // The text's chunks are 64 KiB; a match is put across the seam, at the
    // very start and at the very end.
    const qsizetype seam = PaneText::kChunkSize;
    QByteArray big(2 * seam + 100, 'x');
    big.replace(0, 6, "Needle");
    big.replace(seam - 3, 6, "needle");
    big.replace(big.size() - 6, 6, "NEEDLE");
    QTest::newRow("text across chunk seams, start and end")
        << big << false << false << "needle" << QList<qsizetype>{0, seam - 3, big.size() - 6};
    QTest::newRow("match case") << big << false << false << "NEEDLE" << QList<qsizetype>{big.size() - 6};

    // The text shows one kind of line break whatever came: lone LF, lone CR.
    const QByteArray breaks("OK\n\rNEXT\rA\nB\x00\r\n\x00", 16);
    QTest::newRow("text after a lone LF and CR") << breaks << false << false << "next" << QList<qsizetype>{6};
    QTest::newRow("line breaks of the text as bytes")
        << breaks << false << true << "0d 0a" << QList<qsizetype>{2, 4, 10, 13, 17};
    QTest::newRow("the received bytes: LF CR") << breaks << true << false << "0A 0D" << QList<qsizetype>{2};
    QTest::newRow("the received bytes: zero, CR LF, zero")
        << breaks << true << false << "00 0D 0A 00" << QList<qsizetype>{12};
    QByteArray hexBig(ReceivedBytes::kChunkSize * 2 + 8, '\x55');
    hexBig.replace(ReceivedBytes::kChunkSize - 1, 3, QByteArray("\x0d\x0a\x00", 3));
    hexBig.replace(hexBig.size() - 3, 3, QByteArray("\x0d\x0a\x00", 3));
    QTest::newRow("the received bytes across a chunk seam, as a decimal list")
        << hexBig << true << false << "13,10,0"
        << QList<qsizetype>{ReceivedBytes::kChunkSize - 1, hexBig.size() - 3};
}

void tst_DataPane::searchFindsEveryMatch()
{
    QFETCH(QByteArray, received);
    QFETCH(bool, hex);
    QFETCH(bool, bytes);
    QFETCH(QString, query);
    QFETCH(QList<qsizetype>, matches);
    LogPane pane;
    pane.resize(600, 300);
    pane.show();
    // Received in pieces, so that reads end anywhere.
    for (const QByteArray &piece : pieces(received, 2, 7000))
        pane.appendRaw(piece);
    if (hex)
        pane.setView(LogPane::View::Hex);
    pane.openFindBar();
    FindBar *bar = pane.findBar();
    bar->findChild<QToolButton *>(QStringLiteral("FIND_BYTES"))->setChecked(bytes);
    bar->findChild<QToolButton *>(QStringLiteral("FIND_CASE"))->setChecked(query == "NEEDLE");
    search(pane, query);
    QTRY_VERIFY(!bar->busy());
    QCOMPARE(status(pane), QStringLiteral("1 of %1").arg(matches.size()));
    // Forward through all of them and round to the first again; then back.
    for (int round = 0; round <= matches.size(); ++round) {
        const qsizetype expected = matches[round % matches.size()];
        QTRY_COMPARE(bar->matchStart(), expected);
        QCOMPARE(pane.selectionStart(), expected);
        QCOMPARE(status(pane), QStringLiteral("%1 of %2").arg(round % matches.size() + 1).arg(matches.size()));
        bar->findAgain(true);
    }
    QTRY_COMPARE(bar->matchStart(), matches.value(1 % matches.size()));
    bar->findAgain(false);
    QTRY_COMPARE(bar->matchStart(), matches.first());
    bar->findAgain(false);
    QTRY_COMPARE(bar->matchStart(), matches.last());
}

void tst_DataPane::searchGoesOnWhileDataArrives()
{
    LogPane pane;
    pane.resize(600, 300);
    pane.show();
    pane.appendRaw(QByteArray(3 << 20, '-') + "mark");
    pane.openFindBar();
    search(pane, QStringLiteral("mark"));
    QTRY_COMPARE(status(pane), QStringLiteral("1 of 1"));
    for (int n = 0; n < 5; ++n)
        pane.appendRaw(QByteArray(100000, '.') + "ma");
    pane.appendRaw("rk");
    QTRY_COMPARE(status(pane), QStringLiteral("1 of 2"));
    pane.findBar()->findAgain(true);
    QTRY_COMPARE(status(pane), QStringLiteral("2 of 2"));
    // An edit before the matches has them counted again.
    pane.setCursorPosition(0);
    QTest::keyClicks(&pane, QStringLiteral("mark"));
    QTRY_COMPARE(pane.findBar()->busy(), false);
    QVERIFY(status(pane).endsWith(QStringLiteral(" of 3")));
    pane.clear();
    QTRY_COMPARE(status(pane), QStringLiteral("No matches"));
}

void tst_DataPane::findBarFromTheKeyboardAlone()
{
    OpenWindow t;
    QVERIFY(t.open());
    t.w.DATEN->appendRaw("alpha beta\r\nALPHA\r\ngamma alpha");
    t.w.DATEN->setFocus();
    QTest::keyClick(t.w.DATEN, Qt::Key_F, Qt::ControlModifier);
    FindBar *bar = t.w.DATEN->findBar();
    QTRY_VERIFY(bar->isVisible());
    QCOMPARE(QApplication::focusWidget(), bar->field());
    QTest::keyClicks(bar->field(), QStringLiteral("alpha"));
    QTRY_COMPARE(bar->status(), QStringLiteral("1 of 3"));
    QCOMPARE(t.w.DATEN->selectedText(), QByteArray("alpha"));
    QTest::keyClick(bar->field(), Qt::Key_Return);
    QTRY_COMPARE(bar->status(), QStringLiteral("2 of 3"));
    QCOMPARE(t.w.DATEN->selectedText(), QByteArray("ALPHA"));
    QTest::keyClick(bar->field(), Qt::Key_F3);
    QTRY_COMPARE(bar->status(), QStringLiteral("3 of 3"));
    QTest::keyClick(bar->field(), Qt::Key_Return, Qt::ShiftModifier);
    QTRY_COMPARE(bar->status(), QStringLiteral("2 of 3"));
    QTest::keyClick(bar->field(), Qt::Key_F3, Qt::ShiftModifier);
    QTRY_COMPARE(bar->status(), QStringLiteral("1 of 3"));
    // Tab reaches the case toggle; Space turns it on.
    QTest::keyClick(bar->field(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("FIND_CASE"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QTRY_COMPARE(bar->status(), QStringLiteral("1 of 2"));
    // Escape closes the bar and the pane has the focus again.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(!bar->isVisible());
    QCOMPARE(QApplication::focusWidget(), t.w.DATEN);
    // The protocol pane has a find bar of its own.
    t.w.PROTOKOLL->setFocus();
    QTest::keyClick(t.w.PROTOKOLL, Qt::Key_F, Qt::ControlModifier);
    QTRY_VERIFY(t.w.PROTOKOLL->findBar()->isVisible());
    QTest::keyClicks(t.w.PROTOKOLL->findBar()->field(), QStringLiteral("Port"));
    const qsizetype ports = t.w.PROTOKOLL->text().toLower().count("port");
    QVERIFY(ports > 0);
    QTRY_COMPARE(t.w.PROTOKOLL->findBar()->status(), QStringLiteral("1 of %1").arg(ports));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(QApplication::focusWidget(), t.w.PROTOKOLL);
}

void tst_DataPane::byteSequenceIsTypedAsHexOrDecimal_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("hex pairs") << "01 03 00" << QByteArray("\x01\x03\x00", 3);
    QTest::newRow("hex run, lower case") << "c5cd" << QByteArray("\xc5\xcd");
    QTest::newRow("single digits") << "1 a" << QByteArray("\x01\x0a");
    QTest::newRow("decimal list") << "1,3,0" << QByteArray("\x01\x03\x00", 3);
    QTest::newRow("one decimal value") << "65," << QByteArray("A");
    QTest::newRow("odd run") << "123" << QByteArray();
    QTest::newRow("not hex") << "0g" << QByteArray();
    QTest::newRow("bad list") << "1,,2" << QByteArray();
}

void tst_DataPane::byteSequenceIsTypedAsHexOrDecimal()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, bytes);
    QCOMPARE(panesearch::parseBytes(typed).value_or(QByteArray()), bytes);
}

QTEST_MAIN(tst_DataPane)
#include "tst_data_pane.moc"
