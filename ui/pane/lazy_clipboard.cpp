// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "ui/pane/lazy_clipboard.h"

#include "common/charset.h"
#include "ui/pane/selection_requests.h"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/mman.h>

namespace {

const QString kText = QStringLiteral("text/plain");

// Below this much a thread of its own costs more than it saves.
constexpr qsizetype kBytesPerThread = 4 << 20;
constexpr int kMostThreads = 8;

// Runs work(first, last) over [0, count) in `shares` parts, on threads where
// it can have them and here otherwise.
template <typename Work>
void inShares(int count, int shares, const Work &work)
{
    std::vector<std::thread> helpers;
    for (int s = 1; s < shares; ++s) {
        const int first = int(qint64(count) * s / shares);
        const int last = int(qint64(count) * (s + 1) / shares);
        try {
            helpers.emplace_back(work, first, last);
        } catch (const std::system_error &) {
            work(first, last);
        }
    }
    work(0, int(qint64(count) / shares));
    for (std::thread &helper : helpers)
        helper.join();
}

// A large text is written once into fresh memory, where touching each 4 KiB
// page for the first time costs more than the writing: huge pages there take
// a fault per 2 MiB instead. Only advice; the system may ignore it.
void adviseHugePages(char *data, qsizetype size)
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + std::uintptr_t(size)) & ~(kHuge - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
#endif
}

} // namespace

LazyClipboardData::LazyClipboardData(PaneText::Snapshot selection, Build build)
    : m_selection(std::move(selection)), m_build(std::move(build))
{
}

QStringList LazyClipboardData::formats() const
{
    return {kText};
}

QVariant LazyClipboardData::retrieveData(const QString &mimeType, QMetaType type) const
{
    if (mimeType != kText)
        return QMimeData::retrieveData(mimeType, type);
    // Built anew for every request and not kept: the clipboard holds only
    // the frozen selection between pastes.
    QByteArray utf8 = m_build(m_selection);
    if (type.id() == QMetaType::QString)
        return QString::fromUtf8(utf8);
    return utf8;
}

void copyLazily(PaneText::Snapshot selection, LazyClipboardData::Build build)
{
    auto *data = new LazyClipboardData(std::move(selection), std::move(build));
    QGuiApplication::clipboard()->setMimeData(data);
    holdSelectionRequests(data);
}

QByteArray copyTextUtf8(const PaneText::Snapshot &selection)
{
    const std::vector<PaneText::Snapshot::Piece> &pieces = selection.pieces();
    const int count = int(pieces.size());
    const int hardware = int(std::max(1u, std::thread::hardware_concurrency()));
    const int shares = int(std::clamp<qsizetype>(selection.size() / kBytesPerThread, 1,
                                                 std::min({hardware, kMostThreads, std::max(count, 1)})));
    const auto nextByte = [&](int i) {
        return i + 1 < count ? int(static_cast<unsigned char>(pieces[i + 1].data()[0])) : -1;
    };
    // Each piece is measured first, so that every share then writes its
    // part of the text in place.
    std::vector<qsizetype> at(std::size_t(count) + 1, 0);
    inShares(count, shares, [&](int first, int last) {
        for (int i = first; i < last; ++i)
            at[std::size_t(i) + 1] = charset::copyUtf8Size(pieces[i].data(), pieces[i].size, nextByte(i));
    });
    for (int i = 0; i < count; ++i)
        at[std::size_t(i) + 1] += at[std::size_t(i)];
    QByteArray text(at.back(), Qt::Uninitialized);
    char *out = text.data();
    adviseHugePages(out, text.size());
    inShares(count, shares, [&](int first, int last) {
        for (int i = first; i < last; ++i)
            charset::writeCopyUtf8(pieces[i].data(), pieces[i].size, nextByte(i), out + at[std::size_t(i)]);
    });
    return text;
}
