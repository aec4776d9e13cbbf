/*
 * Creates named network namespaces by running the ip program, joins them with virtual cable pairs
 * and builds command lines that run inside them. A non-empty m_name marks a namespace this object
 * has created and must delete; create() sets it, and link() needs it on both sides. This needs
 * root and an installed ip program, which create() checks first.
 */
#include "net_namespace.h"

#include <unistd.h>

#include <atomic>

#include "platform/platform_process.h"

namespace {

std::atomic<int> s_count{0};

// Looks in fixed places rather than in PATH, which may leave out the sbin directories.
const char* ip_program(void) {
    static const char* const s_paths[] = {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"};
    for (const char* p : s_paths)
        if (access(p, X_OK) == 0) return p;
    return nullptr;
}

int ip(const std::vector<std::string>& args) {
    const char* program = ip_program();
    if (!program) return -1;
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    return platform_run_process(argv, "/dev/null");
}

}  // namespace

std::string net_namespace_unavailable(void) {
    if (geteuid() != 0) return "named network namespaces need root";
    if (!ip_program()) return "the ip program (iproute2) is not installed";
    return "";
}

NetNamespace::~NetNamespace() {
    if (!m_name.empty()) ip({"netns", "delete", m_name});
}

bool NetNamespace::create() {
    if (!m_name.empty() || !net_namespace_unavailable().empty()) return false;
    // The process id keeps parallel test processes apart and the counter keeps namespaces within
    // one process apart, as in "pellory-4242-0".
    const std::string name = "pellory-" + std::to_string(getpid()) + "-" + std::to_string(s_count++);
    if (ip({"netns", "add", name}) != 0) return false;
    m_name = name;
    if (ip({"-n", m_name, "link", "set", "lo", "up"}) != 0) {
        ip({"netns", "delete", m_name});
        m_name.clear();
        return false;
    }
    return true;
}

std::vector<std::string> NetNamespace::exec_argv(const std::vector<std::string>& argv) const {
    const char* program = ip_program();
    std::vector<std::string> out = {program ? program : "ip", "netns", "exec", m_name};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

int NetNamespace::run(const std::vector<std::string>& argv) const {
    return platform_run_process(exec_argv(argv), "/dev/null");
}

bool NetNamespace::link(NetNamespace& a, const std::string& address_a, NetNamespace& b,
                        const std::string& address_b) {
    if (a.m_name.empty() || b.m_name.empty()) return false;
    // Interface names are at most 15 characters and need only be unique inside a namespace.
    const std::string end_a = "va" + std::to_string(a.m_links++);
    // The counter belongs to the namespace, so one that is linked twice as `a` gets va0 and then
    // va1.
    const std::string end_b = "vb" + std::to_string(b.m_links++);
    // Both ends are created directly inside their namespaces. The chain stops at the first failing
    // step and does not undo earlier ones; a pair left behind goes away when either namespace is
    // destroyed.
    return ip({"link", "add", end_a, "netns", a.m_name, "type", "veth", "peer", "name", end_b, "netns",
               b.m_name}) == 0 &&
           ip({"-n", a.m_name, "addr", "add", address_a, "dev", end_a}) == 0 &&
           ip({"-n", b.m_name, "addr", "add", address_b, "dev", end_b}) == 0 &&
           ip({"-n", a.m_name, "link", "set", end_a, "up"}) == 0 &&
           ip({"-n", b.m_name, "link", "set", end_b, "up"}) == 0;
}
