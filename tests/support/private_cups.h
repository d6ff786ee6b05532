// A private CUPS print service for tests: its own cupsd with its own configuration, spool,
// log and socket in a temporary folder, and cups-pdf queues that write each job as a PDF
// into a folder of the test's choosing. Point a client at it with CUPS_SERVER=server().
//
// Needs root (the cups-pdf backend runs as root, and its per-queue settings live beside the
// system's) and the packages cups, cups-client and printer-driver-cups-pdf. When anything is
// missing, ok() is false and whyNot() says what, so a test can skip.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace pellora::test {

class PrivateCups {
public:
    // Starts the daemon and waits until it answers. `extraBackends` are backend programs the
    // daemon offers beside the system's (by file name, run as root: copied with mode 0700
    // into a private ServerBin whose other parts are the system's).
    explicit PrivateCups(std::vector<std::filesystem::path> extraBackends = {});
    // Stops the daemon and removes everything it was given.
    ~PrivateCups();
    PrivateCups(const PrivateCups&) = delete;
    PrivateCups& operator=(const PrivateCups&) = delete;

    bool ok() const { return ok_; }
    const std::string& whyNot() const { return whyNot_; }

    // The daemon's socket, for CUPS_SERVER or a client's -h.
    std::string server() const { return socket_.string(); }
    // Sets CUPS_SERVER for this process (and clears a client configuration that might point
    // elsewhere); restored when the object goes.
    void useInThisProcess();

    // Adds a cups-pdf queue (queue names used with this helper start with "pellora"), accepting and enabled. `makeDefault` makes it the default
    // destination. False with `error` when lpadmin refused.
    bool addPdfQueue(const std::string& name, bool makeDefault = false, std::string* error = nullptr);
    // Runs a CUPS command-line tool against this daemon ("lpstat -p", "cupsdisable Q", ...).
    int tool(const std::string& commandLine, std::string* output = nullptr) const;

    // Where the queue's PDFs land.
    std::filesystem::path outputFolder(const std::string& queue) const;
    // The PDFs the queue has written so far, oldest first.
    std::vector<std::filesystem::path> pdfs(const std::string& queue) const;
    // Waits until the queue has written `count` PDFs and has no job left, or until `limit`
    // has passed (then returns what is there, so the test's check reports what went wrong).
    std::vector<std::filesystem::path> waitForPdfs(
        const std::string& queue, std::size_t count,
        std::chrono::seconds limit = std::chrono::seconds(90)) const;

    // The documents the daemon was given, oldest job first, as the client sent them (kept
    // after printing). cups-pdf's own output comes through Ghostscript, which drops the text
    // layer's character mapping; these still have it.
    std::vector<std::filesystem::path> jobDocuments() const;

    // The daemon's error log, for test failure messages.
    std::string errorLog() const;

private:
    bool start();
    void stop();
    static void removeStaleBackendConfigs();

    bool ok_ = false;
    std::string whyNot_;
    std::filesystem::path root_;
    std::filesystem::path socket_;
    pid_t pid_ = -1;
    std::vector<std::string> queues_;
    std::vector<std::filesystem::path> backendConfigs_;
    bool envSet_ = false;
    std::string oldServer_;
    bool hadOldServer_ = false;
    std::string suffix_;
    std::vector<std::filesystem::path> extraBackends_;
};

}  // namespace pellora::test
