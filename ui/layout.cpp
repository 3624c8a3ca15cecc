// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "ui/layout.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// The parent name given to every top-level row; a row whose parent is this string sits on the form
// itself rather than inside a group.
constexpr const char *kForm = "TARVOLI_FRM";

// Bit k of the binary panel sits at x = 72 + 24 * (7 - k), bit 7 leftmost.
constexpr int bitX(int bit)
{
    // Worked: bit 7 gives 72 and bit 0 gives 72 + 24 * 7 = 240. With 18-pixel labels the eight
    // columns end at 258, inside the 265-wide binary panel.
    return 72 + 24 * (7 - bit);
}

// Rows are listed with each container before the controls it holds. The bit rows are appended
// last, after BINARY_INTERFACE_FRA, so that order still holds.
std::vector<ControlRow> buildRows()
{
    // A child's geometry is relative to its group, and each group counts its tab stops from 0.
    // Only top-level rows carry follow flags; children keep the kStays default and never move
    // within their group.
    std::vector<ControlRow> rows = {
        {"RS232_SETTINGS_FRA", kForm, {392, 0, 265, 121}, "RS232-Settings", 0, kMovesRight},
        {"Label1", "RS232_SETTINGS_FRA", {93, 19, 28, 13}, "Baud:", -1},
        {"Label2", "RS232_SETTINGS_FRA", {79, 43, 42, 13}, "Databits:", -1},
        {"Label3", "RS232_SETTINGS_FRA", {80, 67, 41, 13}, "Stopbits:", -1},
        {"Label4", "RS232_SETTINGS_FRA", {92, 91, 29, 13}, "Parity:", -1},
        {"COM1_RAD", "RS232_SETTINGS_FRA", {8, 19, 57, 17}, "COM 1", 0},
        {"COM2_RAD", "RS232_SETTINGS_FRA", {8, 35, 57, 17}, "COM 2", 1},
        {"COM3_RAD", "RS232_SETTINGS_FRA", {8, 51, 57, 17}, "COM 3", 2},
        {"COM4_RAD", "RS232_SETTINGS_FRA", {8, 67, 57, 17}, "COM 4", 3},
        {"BAUD_CMB", "RS232_SETTINGS_FRA", {128, 16, 129, 21}, "9600", 4},
        {"DATABITS_CMB", "RS232_SETTINGS_FRA", {128, 40, 129, 21}, "8", 5},
        {"STOPBITS_CMB", "RS232_SETTINGS_FRA", {128, 64, 129, 21}, "1", 6},
        {"PARITY_CMB", "RS232_SETTINGS_FRA", {128, 88, 129, 21}, "None", 7},
        {"COMOPEN_CMD", "RS232_SETTINGS_FRA", {8, 88, 65, 17}, "Open COM", 8},

        {"RS232_LINES_FRA", kForm, {392, 128, 265, 89}, "RS232 Digital I/O Lines", 1, kMovesRight},
        {"DCD_CBOX", "RS232_LINES_FRA", {8, 16, 97, 17}, "DCD Pin 1 (IN)", 0},
        {"DTR_CBOX", "RS232_LINES_FRA", {136, 16, 105, 17}, "DTR Pin 4 (OUT)", 1},
        {"DSR_CBOX", "RS232_LINES_FRA", {8, 32, 97, 17}, "DSR Pin 6 (IN)", 2},
        {"RTS_CBOX", "RS232_LINES_FRA", {136, 32, 105, 17}, "RTS Pin 7 (OUT)", 3},
        {"CTS_CBOX", "RS232_LINES_FRA", {8, 48, 97, 17}, "CTS Pin 8 (IN)", 4},
        {"RING_CBOX", "RS232_LINES_FRA", {8, 64, 97, 17}, "RING Pin9 (IN)", 5},

        {"LINEINPUT_INTERFACE_FRA", kForm, {392, 224, 265, 145}, "Line-Feed Interface", 2, kMovesRight},
        {"ASCII_SEND_LBE", "LINEINPUT_INTERFACE_FRA", {8, 32, 249, 21}, "ASCII", 1},
        {"DEC_SEND_LBE", "LINEINPUT_INTERFACE_FRA", {8, 72, 249, 21}, "Integer", 2},
        {"LINEFEED_CBX", "LINEINPUT_INTERFACE_FRA", {8, 112, 89, 17}, "Add linefeed", 3},
        {"LINE_FEED_CLEAR_CMD", "LINEINPUT_INTERFACE_FRA", {112, 112, 73, 25}, "Clear Input", 4},
        {"SEND_CMD", "LINEINPUT_INTERFACE_FRA", {184, 112, 73, 25}, "Send", 0},

        // Designed off to the side; the start-up routine lays it onto the
        // Line-Feed panel.
        {"BINARY_INTERFACE_FRA", kForm, {88, 80, 265, 145}, "Binary Interface", 5, kMovesRight},
        {"BIN_INPUT_BAR", "BINARY_INTERFACE_FRA", {72, 32, 185, 9}, "", 5},
        {"BIN_INPUT_LBE", "BINARY_INTERFACE_FRA", {8, 48, 57, 21}, "Binary Input:", 0},
        {"BIN_OUTPUT_LBE", "BINARY_INTERFACE_FRA", {8, 88, 57, 21}, "Binary Output:", 1},
        {"BIN_SEND_CMD", "BINARY_INTERFACE_FRA", {8, 112, 57, 25}, "Send", 2},
        {"BIN_AUTOSEND_CBX", "BINARY_INTERFACE_FRA", {80, 73, 81, 14}, "Auto-Send", 3},
        {"BIN_OUTPUT_BAR", "BINARY_INTERFACE_FRA", {64, 114, 199, 25}, "", 4},

        {"PROTOKOLL_FRA", kForm, {0, 0, 385, 369}, "Protokoll", 4, kGrowsWide | kGrowsTall},
        {"CLEAR_CMD", kForm, {0, 370, 89, 23}, "Clear-Protocolls", 6, kMovesDown},
        {"INPUT_INTERFACE_CMB", kForm, {528, 372, 129, 21}, "Line-Feed Interface", 7, kMovesRight | kMovesDown},
        {"STATUSBAR", kForm, {0, 393, 664, 17}, "", -1, kMovesDown | kGrowsWide},
    };
    // The bit labels and lamps have no tab stop of their own in the design;
    // the output lamps follow the slider so the keyboard reaches them.
    static const std::string names[] = {
        "BIN_BIT0_LBL", "BIN_BIT1_LBL", "BIN_BIT2_LBL", "BIN_BIT3_LBL", "BIN_BIT4_LBL", "BIN_BIT5_LBL",
        "BIN_BIT6_LBL", "BIN_BIT7_LBL", "Bit0", "Bit1", "Bit2", "Bit3", "Bit4", "Bit5", "Bit6", "Bit7",
        "BIN_IN_BIT_SHP0", "BIN_IN_BIT_SHP1", "BIN_IN_BIT_SHP2", "BIN_IN_BIT_SHP3", "BIN_IN_BIT_SHP4",
        "BIN_IN_BIT_SHP5", "BIN_IN_BIT_SHP6", "BIN_IN_BIT_SHP7", "BIN_OUT_BIT_SHP0", "BIN_OUT_BIT_SHP1",
        "BIN_OUT_BIT_SHP2", "BIN_OUT_BIT_SHP3", "BIN_OUT_BIT_SHP4", "BIN_OUT_BIT_SHP5", "BIN_OUT_BIT_SHP6",
        "BIN_OUT_BIT_SHP7"};
    // Walking from bit 7 down to 0 appends the columns left to right, because bitX puts bit 7
    // leftmost.
    for (int bit = 7; bit >= 0; --bit) {
        // The name and caption pointers stay valid for the program's life because the array is
        // static; a local array would leave the rows pointing at destroyed strings. Entry `bit` is
        // the label's name and entry 8 + bit is its caption.
        rows.push_back({names[bit].c_str(), "BINARY_INTERFACE_FRA", {bitX(bit), 16, 18, 13},
                        names[8 + bit].c_str(), -1});
        // The input lamps take the row at y = 48 and have no tab stop.
        rows.push_back({names[16 + bit].c_str(), "BINARY_INTERFACE_FRA", {bitX(bit), 48, 17, 17}, "", -1});
        // Output lamps take tab 6 + (7 - bit): bit 7 gets 6 and bit 0 gets 13, so the tab order
        // runs left to right like the columns.
        rows.push_back(
            {names[24 + bit].c_str(), "BINARY_INTERFACE_FRA", {bitX(bit), 88, 17, 17}, "", 6 + (7 - bit)});
    }
    return rows;
}

} // namespace

// The table is built on the first call only; C++ runs a function-local static's initialiser once.
// The returned reference stays valid until the program ends.
const std::vector<ControlRow> &controlRows()
{
    static const std::vector<ControlRow> rows = buildRows();
    return rows;
}

// The offsets are negative when the client area is smaller than designed. Worked: at 600 x 410,
// `wider` is -64 and `taller` is 0. RS232_SETTINGS_FRA moves from x 392 to 328, and STATUSBAR
// shrinks from 664 to 600 wide. Flags combine, so a row can both move and grow.
QRect placedGeometry(const ControlRow &row, QSize client)
{
    const int wider = client.width() - kClientWidth;
    const int taller = client.height() - kClientHeight;
    QRect placed = row.geometry;
    if (row.follow & kMovesRight)
        placed.translate(wider, 0);
    if (row.follow & kMovesDown)
        placed.translate(0, taller);
    if (row.follow & kGrowsWide)
        placed.setWidth(placed.width() + wider);
    if (row.follow & kGrowsTall)
        placed.setHeight(placed.height() + taller);
    return placed;
}

// This is a linear scan with strcmp, and the first row with an equal name wins. `name` must point
// to a null-terminated string.
const ControlRow &controlRow(const char *name)
{
    for (const ControlRow &row : controlRows()) {
        if (std::strcmp(row.name, name) == 0)
            return row;
    }
    // An unknown name throws instead of returning a default row, so a mistyped name shows up on
    // its first use.
    throw std::out_of_range(std::string("no layout row for ") + name);
}
