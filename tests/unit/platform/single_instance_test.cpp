// A later start over the session bus, against a holder that stopped
// answering after it registered: a private bus (GTestDBus runs its own
// dbus-daemon) and a stand-in holder on it.
#include "platform/gtk/single_instance.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/files.hpp"

namespace {

using wexly::platform::gtk::SingleInstance;

constexpr const char* kIdentifier = "com.wexly.SilentHolderTest";
constexpr const char* kObjectPath = "/com/wexly/SilentHolderTest";

// Introspection data for the two interfaces the holder registers at kObjectPath: DescribeAll
// returns a dictionary of actions, and Activate takes a dictionary of platform data.
constexpr const char* kInterfaces = R"(<node>
  <interface name="org.gtk.Actions">
    <method name="DescribeAll"><arg type="a{s(bgav)}" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.Application">
    <method name="Activate"><arg type="a{sv}" direction="in"/></method>
  </interface>
</node>)";

// Owns `kIdentifier` on its own connection and thread. It lists its actions
// (none), so a later start registers as remote, and takes every Activate
// without ever answering it.
class SilentHolder {
 public:
  // Blocks until serve() sets started_. That happens after the name request whether or not it
  // worked, so owns_name() is settled on return and a failed connection cannot hang the
  // constructor.
  explicit SilentHolder(std::string address) : address_(std::move(address)) {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock hold(mutex_);
    ready_.wait(hold, [this] { return started_; });
  }
  ~SilentHolder() {
    // loop_ was assigned before started_ was set under the mutex, so it exists here; quitting ends
    // g_main_loop_run in serve(), and join waits for the cleanup after it.
    g_main_loop_quit(loop_);
    thread_.join();
  }
  SilentHolder(const SilentHolder&) = delete;
  SilentHolder& operator=(const SilentHolder&) = delete;

  bool owns_name() const { return owns_name_; }
  int activations() const { return activations_; }

 private:
  // Runs on the holder's thread for calls on either interface. DescribeAll gets an empty action
  // list, while every other method is counted and its invocation is held without a reply, so the
  // caller waits out its own timeout.
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<SilentHolder*>(data);
    if (g_str_equal(method, "DescribeAll")) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new_parsed("(@a{s(bgav)} {},)"));
      return;
    }
    ++self->activations_;
    self->unanswered_.push_back(invocation);  // kept, never answered
  }

  void serve() {
    // The private context, pushed as thread default, makes the connection created next dispatch
    // its calls to this thread's loop.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    // Authenticates as a client and registers with the bus as a message bus connection, so it can
    // request a name; on failure connection is null and the holder starts without the name.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
    std::vector<unsigned> registrations;
    if (connection && node) {
      static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
      for (GDBusInterfaceInfo** info = node->interfaces; *info; ++info) {
        registrations.push_back(
            g_dbus_connection_register_object(connection, kObjectPath, *info, &vtable, this, nullptr, nullptr));
      }
      // DBUS_NAME_FLAG_DO_NOT_QUEUE; reply 1: now the primary owner.
      GVariant* reply = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", kIdentifier, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      // A failed call leaves reply null and owns_name_ false.
      if (reply) {
        guint32 answer = 0;
        g_variant_get(reply, "(u)", &answer);
        owns_name_ = answer == 1;
        g_variant_unref(reply);
      }
    }
    {
      std::lock_guard hold(mutex_);
      started_ = true;
    }
    ready_.notify_one();
    g_main_loop_run(loop_);

    // Held invocations are released unanswered, objects are unregistered before the connection
    // closes, and the context is popped before its last reference goes.
    for (GDBusMethodInvocation* invocation : unanswered_) g_object_unref(invocation);
    for (unsigned id : registrations) g_dbus_connection_unregister_object(connection, id);
    if (node) g_dbus_node_info_unref(node);
    if (connection) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::string address_;
  GMainLoop* loop_ = nullptr;
  // Written on the holder's thread and read from the test thread, hence atomic.
  std::atomic<bool> owns_name_{false};
  std::atomic<int> activations_{0};
  std::vector<GDBusMethodInvocation*> unanswered_;  // the holder's thread only
  std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  std::thread thread_;  // last: it starts once the rest exists
};

TEST(SingleInstance, AnActivateThatGetsNoReplyIsAHolderThatDoesNotAnswer) {
  gchar* daemon = g_find_program_in_path("dbus-daemon");
  if (daemon == nullptr) GTEST_SKIP() << "no dbus-daemon for a private session bus";
  g_free(daemon);
  // Only reached when the bus decides wrongly; kept out of the real one.
  std::filesystem::path runtime =
      std::filesystem::temp_directory_path() / ("wexly-instance-" + std::to_string(::getpid()));
  // The folder is named after this process and open to its owner only.
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);

  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);  // sets DBUS_SESSION_BUS_ADDRESS (and clears XDG_RUNTIME_DIR)
  wexly::test::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.string());
  {
    SilentHolder holder(g_test_dbus_get_bus_address(bus));
    // Everything below depends on the holder being the name's primary owner.
    ASSERT_TRUE(holder.owns_name());
    testing::internal::CaptureStderr();
    // The optional lets the result outlive the SingleInstance, which the inner block destroys
    // before stderr is read.
    std::optional<wexly::Result<SingleInstance::Claim>> claim;
    {
      SingleInstance later(std::chrono::milliseconds(500));
      claim = later.claim(kIdentifier);
    }
    std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(claim->ok()) << claim->error();
    // The holder lists its actions, so the claim goes on to Activate; with no reply within 500 ms
    // the result is unreachable rather than an error.
    EXPECT_EQ(**claim, SingleInstance::Claim::unreachable);
    // rfind with position 0 returning 0 means the captured text starts with the prefix.
    EXPECT_EQ(said.rfind("wexly-desktop: no answer on the session bus: ", 0), 0u) << said;
    EXPECT_EQ(holder.activations(), 1);
  }
  // The holder went with its block, so its connection is closed before the private bus goes down.
  g_test_dbus_down(bus);
  g_object_unref(bus);
  std::filesystem::remove_all(runtime);
}

}  // namespace
