// Named network namespaces for tests that need peers on separate networks: created with
// `ip netns add pellory-<pid>-<n>` (loopback up), optionally joined by a veth pair, children run
// inside with `ip netns exec` and an argument vector, deleted again by the destructor. Needs
// root; tests skip with the reason from net_namespace_unavailable() otherwise (a CI run fails).
#pragma once

#include <string>
#include <vector>

class NetNamespace {
   public:
    NetNamespace() = default;
    ~NetNamespace();
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    // Creates the namespace with its loopback up. False (and nothing left behind) on failure.
    bool create();
    const std::string& name() const { return m_name; }
    // `argv` run inside the namespace.
    std::vector<std::string> exec_argv(const std::vector<std::string>& argv) const;
    // Runs `argv` inside the namespace and waits for it: its exit status.
    int run(const std::vector<std::string>& argv) const;

    // A veth pair from `a` to `b`, addresses given with their prefix ("10.77.0.1/24"), both ends up.
    static bool link(NetNamespace& a, const std::string& address_a, NetNamespace& b,
                     const std::string& address_b);

   private:
    std::string m_name;
    int m_links = 0;
};

// Why named namespaces cannot be made here ("" when they can).
std::string net_namespace_unavailable(void);
