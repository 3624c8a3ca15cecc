// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

// What the benchmark counts beside time: the system calls, page faults and CPU
// of a process, through perf's tracepoints where perf is there, and the
// processes it starts for that (the writer, cat, perf) without fork(), so that
// no page of the benchmark becomes copy-on-write while it measures.
#include <QByteArray>
#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

// Starts `program` with `args`; `in` and `out` become its standard input and
// output when not -1, and its errors go nowhere when `quiet`. -1 when it could
// not be started.
inline pid_t spawnProgram(const QString &program, const QStringList &args, int in = -1, int out = -1,
                          bool quiet = false)
{
    std::vector<QByteArray> owned;
    owned.push_back(program.toLocal8Bit());
    for (const QString &arg : args)
        owned.push_back(arg.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &arg : owned)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0)
        posix_spawn_file_actions_adddup2(&actions, in, 0);
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&actions, out, 1);
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        return -1;
    }
    return pid;
}

inline double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// The 1-, 5- and 15-minute load averages as the kernel shows them.
inline QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "?";
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.size() >= 3 ? fields[0] + " " + fields[1] + " " + fields[2] : QByteArray("?");
}

// Counts from perf stat: system calls by kind, CPU time and page faults.
struct Counts
{
    bool valid = false;
    double syscalls = 0, reads = 0, writes = 0, polls = 0, futexes = 0, ioctls = 0;
    double cpuMs = 0, faults = 0;
};

inline const char *perfEvents()
{
    return "task-clock,page-faults,raw_syscalls:sys_enter,syscalls:sys_enter_read,syscalls:sys_enter_write,"
           "syscalls:sys_enter_poll,syscalls:sys_enter_ppoll,syscalls:sys_enter_futex,syscalls:sys_enter_ioctl";
}

inline bool havePerf()
{
    return qEnvironmentVariable("TARVOLI_BENCH_PERF") != QLatin1String("0") &&
           !QStandardPaths::findExecutable(QStringLiteral("perf")).isEmpty();
}

inline Counts readPerf(const QString &path)
{
    Counts c;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return c;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> f = line.split(',');
        if (line.startsWith('#') || f.size() < 3)
            continue;
        bool ok = false;
        const double value = f[0].toDouble(&ok);
        if (!ok)
            continue;
        const QByteArray &event = f[2];
        c.valid = true;
        if (event.startsWith("task-clock"))
            c.cpuMs = value;
        else if (event.startsWith("page-faults"))
            c.faults = value;
        else if (event == "raw_syscalls:sys_enter")
            c.syscalls = value;
        else if (event == "syscalls:sys_enter_read")
            c.reads = value;
        else if (event == "syscalls:sys_enter_write")
            c.writes = value;
        else if (event == "syscalls:sys_enter_poll" || event == "syscalls:sys_enter_ppoll")
            c.polls += value;
        else if (event == "syscalls:sys_enter_futex")
            c.futexes = value;
        else if (event == "syscalls:sys_enter_ioctl")
            c.ioctls = value;
    }
    return c;
}

// perf stat on a running process, switched on only once it has attached, so
// that what it counts starts when the measurement does.
class PerfAttach
{
public:
    explicit PerfAttach(pid_t pid)
    {
        if (!havePerf() || !m_dir.isValid())
            return;
        const QByteArray control = m_dir.filePath(QStringLiteral("control")).toLocal8Bit();
        const QByteArray ack = m_dir.filePath(QStringLiteral("ack")).toLocal8Bit();
        if (::mkfifo(control.constData(), 0600) != 0 || ::mkfifo(ack.constData(), 0600) != 0)
            return;
        m_pid = spawnProgram(QStringLiteral("perf"),
                             {QStringLiteral("stat"), QStringLiteral("-x,"), QStringLiteral("-o"), output(),
                              QStringLiteral("-e"), QString::fromLatin1(perfEvents()), QStringLiteral("-D"),
                              QStringLiteral("-1"), QStringLiteral("--control"),
                              QStringLiteral("fifo:%1,%2").arg(QString::fromLocal8Bit(control), QString::fromLocal8Bit(ack)),
                              QStringLiteral("-p"), QString::number(pid)},
                             -1, -1, true);
        if (m_pid < 0)
            return;
        m_control = ::open(control.constData(), O_WRONLY | O_CLOEXEC);
        m_ack = ::open(ack.constData(), O_RDONLY | O_CLOEXEC);
    }
    ~PerfAttach() { finish(); }

    // True once perf counts.
    bool start()
    {
        if (m_control < 0 || m_ack < 0)
            return false;
        if (::write(m_control, "enable\n", 7) != 7)
            return false;
        char reply[16] = {};
        return ::read(m_ack, reply, sizeof reply - 1) > 0;
    }
    Counts finish()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGINT);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
            m_counts = readPerf(output());
        }
        if (m_control >= 0)
            ::close(m_control);
        if (m_ack >= 0)
            ::close(m_ack);
        m_control = m_ack = -1;
        return m_counts;
    }

private:
    QString output() const { return m_dir.filePath(QStringLiteral("counts")); }

    QTemporaryDir m_dir;
    pid_t m_pid = -1;
    int m_control = -1;
    int m_ack = -1;
    Counts m_counts;
};

// "syscalls 1234/MiB (read 260 write 0 poll 256 futex 0 ioctl 0)  faults 12/MiB  cpu 0.010 s/MiB", or
// what is missing.
inline QByteArray describePerMiB(const Counts &c, double mib, double cpu, double faults)
{
    QByteArray out;
    if (c.valid) {
        out += QByteArray("syscalls ") + QByteArray::number(c.syscalls / mib, 'f', 0) + "/MiB (read " +
               QByteArray::number(c.reads / mib, 'f', 0) + " write " + QByteArray::number(c.writes / mib, 'f', 0) +
               " poll " + QByteArray::number(c.polls / mib, 'f', 0) + " futex " +
               QByteArray::number(c.futexes / mib, 'f', 0) + " ioctl " + QByteArray::number(c.ioctls / mib, 'f', 0) +
               ")";
    } else {
        out += "syscalls n/a (no perf)";
    }
    out += "  faults " + QByteArray::number(faults / mib, 'f', 1) + "/MiB  cpu " +
           QByteArray::number(cpu / mib, 'f', 4) + " s/MiB";
    return out;
}

// The same as key=value fields for bench/run.sh to take medians of.
inline QByteArray fieldsPerMiB(const Counts &c, double mib, double cpu, double faults)
{
    QByteArray out = "cpu=" + QByteArray::number(cpu / mib, 'f', 5) + " faults=" + QByteArray::number(faults / mib, 'f', 1);
    if (c.valid) {
        out += " syscalls=" + QByteArray::number(c.syscalls / mib, 'f', 0) + " reads=" +
               QByteArray::number(c.reads / mib, 'f', 0) + " writes=" + QByteArray::number(c.writes / mib, 'f', 0) +
               " polls=" + QByteArray::number(c.polls / mib, 'f', 0) + " futexes=" +
               QByteArray::number(c.futexes / mib, 'f', 0) + " ioctls=" + QByteArray::number(c.ioctls / mib, 'f', 0);
    }
    return out;
}
