/* pellora-fax: the CUPS backend of the "Pellora-Fax" print queue.
 *
 * Every program can print to fax: the queue hands each job (a PDF) to this backend, which
 * puts it into the job user's own print-queue folder. The user's Pellora takes it from there
 * (at once when it runs, otherwise at its next start) and opens the fax editor with its pages.
 * Nothing of the job crosses to another user: the backend writes the file as the job's user.
 *
 * CUPS runs a backend whose file has mode 0700 as root. We resolve the job's user (second
 * argument), then give up root for that user before touching anything the user owns, and
 * walk every folder below the starting point with O_NOFOLLOW, so that a symbolic link planted
 * in the path can never make us write anywhere else.
 *
 * Where the jobs go:
 *   pellora-fax:/          ~USER/.local/share/pellora/print-queue (the default)
 *   pellora-fax:/FOLDER    FOLDER/UID, a spool folder the administrator chose (the device URI
 *                          is the administrator's, set with lpadmin); the per-user folder is
 *                          made by root, handed to the user, mode 0700. The user's program
 *                          then needs PELLORA_PRINT_QUEUE=FOLDER/UID.
 *
 * Each job is written under a temporary name and renamed when complete, so the program never
 * sees half a document. The job's title (the document's name in the printing program) rides
 * along as the file's extended attribute user.pellora.title, where the file system has them;
 * the program offers it as the fax's subject.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

/* The exit codes CUPS knows (cups/backend.h). */
enum {
    BACKEND_OK = 0,
    BACKEND_FAILED = 1,
    BACKEND_HOLD = 3,
};

/* A job cancelled while it is copied (CUPS sends SIGTERM) leaves no half file behind. */
static volatile sig_atomic_t tempDir = -1;
static char tempName[96];

static void onTerm(int sig) {
    (void)sig;
    if (tempDir >= 0) unlinkat(tempDir, tempName, 0);
    _exit(BACKEND_FAILED);
}

static const char *const kHomeQueue[] = {".local", "share", "pellora", "print-queue"};

static void message(const char *level, const char *fmt, const char *arg) {
    fprintf(stderr, "%s: ", level);
    fprintf(stderr, fmt, arg);
    fputc('\n', stderr);
}

/* Opens (making when missing, mode 0700) `name` below `dirfd` without following a link. */
static int openSubfolder(int dirfd, const char *name, int create, int *created) {
    if (created) *created = 0;
    int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT || !create) return fd;
    if (mkdirat(dirfd, name, 0700) == 0) {
        if (created) *created = 1;
    } else if (errno != EEXIST) {
        return -1;
    }
    return openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

/* Opens an absolute folder path one part at a time, never following a link. */
static int openPathNoFollow(const char *path) {
    if (path[0] != '/') {
        errno = EINVAL;
        return -1;
    }
    int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    char *copy = strdup(path);
    if (!copy) {
        close(fd);
        return -1;
    }
    char *save = NULL;
    for (char *part = strtok_r(copy, "/", &save); part && fd >= 0;
         part = strtok_r(NULL, "/", &save)) {
        if (strcmp(part, ".") == 0) continue;
        if (strcmp(part, "..") == 0) {
            close(fd);
            fd = -1;
            errno = EINVAL;
            break;
        }
        int next = openSubfolder(fd, part, 0, NULL);
        int saved = errno;
        close(fd);
        fd = next;
        errno = saved;
    }
    free(copy);
    return fd;
}

/* The queue folder must be the user's alone: owned by them, nobody else may enter. A folder
 * of theirs that is open to others is closed (we are the user at this point). */
static int checkQueueFolder(int fd, uid_t uid) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    if (st.st_uid != uid) return 0;
    if ((st.st_mode & 077) != 0 && fchmod(fd, 0700) != 0) return 0;
    return 1;
}

static int dropPrivileges(const struct passwd *pw) {
    if (geteuid() != 0) return getuid() == pw->pw_uid && geteuid() == pw->pw_uid;
    if (initgroups(pw->pw_name, pw->pw_gid) != 0) return 0;
    if (setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0) return 0;
    /* Root must be gone for good. */
    if (pw->pw_uid != 0 && (setuid(0) == 0 || geteuid() == 0)) return 0;
    return getuid() == pw->pw_uid;
}

/* The title as a subject line: printable characters only, at most 50 bytes (whole UTF-8
 * characters). */
static void setTitle(int fd, const char *title) {
    enum { kMax = 50 };
    char clean[kMax + 1];
    const size_t len = strlen(title);
    size_t n = 0;
    for (; n < len && n < kMax; ++n) {
        const unsigned char c = (unsigned char)title[n];
        clean[n] = (c < 0x20 || c == 0x7f) ? ' ' : (char)c;
    }
    if (len > n) {
        /* Cut short: a character whose bytes did not all fit goes entirely. */
        size_t k = n;
        while (k > 0 && ((unsigned char)clean[k - 1] & 0xC0) == 0x80) --k;
        if (k > 0 && ((unsigned char)clean[k - 1] & 0x80)) {
            const unsigned char lead = (unsigned char)clean[k - 1];
            const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            if (n - (k - 1) < need) n = k - 1;
        }
    }
    if (n > 0) fsetxattr(fd, "user.pellora.title", clean, n, 0); /* a nicety: no error */
}

/* Copies the job into the folder: a temporary name first, renamed when all of it is there. */
static int writeJob(int dirfd, int in, const char *jobId, const char *title) {
    char *const temp = tempName;
    char final[128];
    snprintf(temp, sizeof tempName, ".job-%.20s-%ld.part", jobId, (long)getpid());
    int out = openat(dirfd, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out >= 0) tempDir = dirfd;
    if (out < 0) {
        message("ERROR", "Cannot write into the fax queue folder: %s", strerror(errno));
        return BACKEND_FAILED;
    }
    char buf[65536];
    long long total = 0;
    int first = 1, ok = 1;
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            message("ERROR", "Cannot read the print job: %s", strerror(errno));
            ok = 0;
            break;
        }
        if (n == 0) break;
        if (first && (n < 5 || memcmp(buf, "%PDF-", 5) != 0)) {
            /* Applications print PDF; anything else would only fail in the fax editor. */
            message("ERROR", "%s", "The fax queue takes PDF documents only; print from a "
                                   "program that sends PDF.");
            close(out);
            unlinkat(dirfd, temp, 0);
            return BACKEND_HOLD;
        }
        first = 0;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf + done, (size_t)(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                message("ERROR", "Cannot write the fax job: %s", strerror(errno));
                ok = 0;
                break;
            }
            done += w;
        }
        if (!ok) break;
        total += n;
    }
    if (ok && total == 0) {
        message("ERROR", "%s", "The print job is empty.");
        ok = 0;
    }
    if (ok) setTitle(out, title);
    if (ok && fsync(out) != 0) ok = 0;
    if (close(out) != 0) ok = 0;
    if (!ok) {
        unlinkat(dirfd, temp, 0);
        return BACKEND_FAILED;
    }
    time_t now = time(NULL);
    struct tm tm;
    localtime_r(&now, &tm);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    for (int n = 0; n < 1000; ++n) {
        if (n == 0)
            snprintf(final, sizeof final, "job-%s-%.20s.pdf", stamp, jobId);
        else
            snprintf(final, sizeof final, "job-%s-%.20s-%d.pdf", stamp, jobId, n);
        /* Never replace a job already waiting. */
        if (renameat2(dirfd, temp, dirfd, final, RENAME_NOREPLACE) == 0) {
            tempDir = -1;
            fsync(dirfd);
            fprintf(stderr, "INFO: The fax job is waiting in Pellora as %s\n", final);
            return BACKEND_OK;
        }
        if (errno != EEXIST) break;
    }
    message("ERROR", "Cannot name the fax job: %s", strerror(errno));
    unlinkat(dirfd, temp, 0);
    return BACKEND_FAILED;
}

/* The path part of the device URI, or "" for the default per-user folder. */
static const char *uriFolder(const char *uri) {
    static const char scheme[] = "pellora-fax:";
    if (!uri || strncmp(uri, scheme, sizeof scheme - 1) != 0) return "";
    const char *p = uri + sizeof scheme - 1;
    while (*p == '/' && p[1] == '/') ++p;
    return (p[0] == '/' && p[1] != '\0') ? p : "";
}

/* A job id is a number; anything else in a file name is refused. */
static int plainJobId(const char *s) {
    if (!*s || strlen(s) > 20) return 0;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return 0;
    return 1;
}

int main(int argc, char *argv[]) {
    if (argc == 1) {
        puts("direct pellora-fax:/ \"Pellora Fax\" \"Pellora fax queue\"");
        return BACKEND_OK;
    }
    if (argc != 6 && argc != 7) {
        fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argv[0]);
        return BACKEND_FAILED;
    }
    const char *jobId = plainJobId(argv[1]) ? argv[1] : "0";
    struct sigaction term;
    memset(&term, 0, sizeof term);
    term.sa_handler = onTerm;
    sigaction(SIGTERM, &term, NULL);
    signal(SIGPIPE, SIG_IGN);
    const char *user = argv[2];

    /* The document first, while we may still read CUPS' spool. */
    int in = 0;
    if (argc == 7) {
        in = open(argv[6], O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            message("ERROR", "Cannot open the print job: %s", strerror(errno));
            return BACKEND_FAILED;
        }
    }

    errno = 0;
    struct passwd *found = getpwnam(user);
    if (!found) {
        message("ERROR", "The job's user %s is unknown here.", user);
        return BACKEND_HOLD;
    }
    /* Our own copy: later look-ups (initgroups) reuse the library's entry. */
    static char name[256], home[4096];
    struct passwd pw = *found;
    if ((size_t)snprintf(name, sizeof name, "%s", found->pw_name) >= sizeof name ||
        (size_t)snprintf(home, sizeof home, "%s", found->pw_dir) >= sizeof home) {
        message("ERROR", "The job's user %s has a name or home folder too long.", user);
        return BACKEND_HOLD;
    }
    pw.pw_name = name;
    pw.pw_dir = home;

    if (geteuid() != 0 && geteuid() != pw.pw_uid) {
        message("ERROR", "%s", "The backend must run as root (file mode 0700) to reach the "
                               "job user's queue folder.");
        return BACKEND_FAILED;
    }

    const char *spool = uriFolder(getenv("DEVICE_URI"));
    int qfd = -1;
    if (*spool) {
        /* The administrator's spool: the user's folder in it is made by root and handed to
         * the user before root is given up. */
        int root = openPathNoFollow(spool);
        if (root < 0) {
            message("ERROR", "The fax spool folder cannot be opened: %s", strerror(errno));
            return BACKEND_FAILED;
        }
        char name[32];
        snprintf(name, sizeof name, "%lu", (unsigned long)pw.pw_uid);
        int created = 0;
        qfd = openSubfolder(root, name, 1, &created);
        close(root);
        if (qfd >= 0 && created && geteuid() == 0 && fchown(qfd, pw.pw_uid, pw.pw_gid) != 0) {
            close(qfd);
            qfd = -1;
        }
        if (!dropPrivileges(&pw)) {
            message("ERROR", "Cannot act as the job's user %s.", user);
            return BACKEND_FAILED;
        }
    } else {
        /* The user's home is theirs: become the user first, then walk below it. */
        if (!dropPrivileges(&pw)) {
            message("ERROR", "Cannot act as the job's user %s.", user);
            return BACKEND_FAILED;
        }
        int fd = open(pw.pw_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (size_t i = 0; fd >= 0 && i < sizeof kHomeQueue / sizeof kHomeQueue[0]; ++i) {
            int next = openSubfolder(fd, kHomeQueue[i], 1, NULL);
            close(fd);
            fd = next;
        }
        qfd = fd;
    }
    if (qfd < 0) {
        message("ERROR", "The fax queue folder cannot be opened: %s", strerror(errno));
        return BACKEND_HOLD;
    }
    if (!checkQueueFolder(qfd, pw.pw_uid)) {
        message("ERROR", "The fax queue folder of %s is not theirs alone; the job is held.", user);
        return BACKEND_HOLD;
    }
    int rc = writeJob(qfd, in, jobId, argv[3]);
    close(qfd);
    return rc;
}
