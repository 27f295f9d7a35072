/*
 * Starts a program with fork and execvp, putting one end of a new pipe on its standard input or
 * output and keeping the other end in m_fd. write and read loop until every byte has moved,
 * retrying calls interrupted by signals. readAll reads until end of file. finish closes m_fd, so
 * the child sees end of input, then reaps it with wait4 and records its exit status and processor
 * time. The destructor calls finish, so a started child is waited for.
 */
#include "childprocess.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

ChildProcess::ChildProcess(const std::vector<std::string> &command, Pipe pipe, bool showErrors)
{
    // A child that stops reading early must not kill us with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    int ends[2];
    if (::pipe(ends) != 0)
        return;
    // ToChild keeps the write end and gives the read end to the child as standard input; FromChild
    // is the reverse.
    const int ours = pipe == Pipe::ToChild ? ends[1] : ends[0];
    const int theirs = pipe == Pipe::ToChild ? ends[0] : ends[1];
    m_pid = fork();
    if (m_pid == 0) {
        dup2(theirs, pipe == Pipe::ToChild ? 0 : 1);
        close(ends[0]);
        close(ends[1]);
        if (!showErrors) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
        }
        std::vector<char *> argv;
        for (const std::string &part : command)
            argv.push_back(const_cast<char *>(part.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails; finish then sees status 127 and reports failure.
        _exit(127);
    }
    // Once the child exits, a FromChild read gets end of file instead of blocking on a write end
    // we still hold.
    close(theirs);
    if (m_pid < 0) {
        close(ours);
        return;
    }
    m_fd = ours;
}

ChildProcess::~ChildProcess()
{
    finish();
}

bool ChildProcess::write(const void *data, std::size_t size)
{
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t done = ::write(m_fd, bytes, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        bytes += done;
        size -= std::size_t(done);
    }
    return true;
}

bool ChildProcess::read(void *data, std::size_t size)
{
    char *bytes = static_cast<char *>(data);
    while (size > 0) {
        const ssize_t done = ::read(m_fd, bytes, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        bytes += done;
        size -= std::size_t(done);
    }
    return true;
}

std::string ChildProcess::readAll()
{
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t done = ::read(m_fd, buffer, sizeof buffer);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return text;
        text.append(buffer, std::size_t(done));
    }
}

bool ChildProcess::finish()
{
    // Later calls, including the destructor's, return the first result without waiting again.
    if (m_finished)
        return m_succeeded;
    m_finished = true;
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    int status = 0;
    rusage usage{};
    if (m_pid > 0 && wait4(m_pid, &status, 0, &usage) == m_pid) {
        m_succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        m_cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    }
    return m_succeeded;
}
