// The device library's virtual image device as a test sensor: with FP_VIRTUAL_IMAGE naming a
// UNIX socket, the device listens there once opened, and a client sends two native 32-bit
// integers (width, height) and then width x height grey pixels; a negative width sends a code
// instead (-1 a retry, -2 an error, the height the code's value). The client runs on a thread
// of its own while the capture blocks the test's thread.
#pragma once

#include "tests/common/TestData.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace testdata {

class VirtualSensor {
  public:
    static constexpr int32_t kRetry = -1;
    static constexpr int32_t kError = -2;

    // Points the device library at this process's socket; call before the service's Init.
    static void Enable() {
        static const std::string path =
            "/tmp/orvella-virtual-sensor-" + std::to_string(::getpid()) + ".socket";
        ::setenv("FP_VIRTUAL_IMAGE", path.c_str(), 1);
    }
    // Leaves the device library with no virtual device.
    static void Disable() { ::unsetenv("FP_VIRTUAL_IMAGE"); }

    VirtualSensor() = default;
    VirtualSensor(const VirtualSensor&) = delete;
    VirtualSensor& operator=(const VirtualSensor&) = delete;
    ~VirtualSensor() { Finish(); }

    // Sends an image once the device listens.
    void SendImage(uint32_t width, uint32_t height, std::vector<uint8_t> pixels) {
        Start({static_cast<int32_t>(width), static_cast<int32_t>(height)}, std::move(pixels));
    }
    // Sends a retry or error code.
    void SendCode(int32_t kind, int32_t value) { Start({kind, value}, {}); }

    // Closes the connection (after the capture has returned) and waits for the client.
    void Finish() {
        m_done = true;
        if (m_client.joinable()) {
            m_client.join();
        }
    }
    bool Connected() const { return m_connected; }

  private:
    void Start(std::vector<int32_t> header, std::vector<uint8_t> pixels) {
        Finish();
        m_done = false;
        m_connected = false;
        m_client = std::thread([this, header = std::move(header), pixels = std::move(pixels)] {
            Run(header, pixels);
        });
    }

    void Run(const std::vector<int32_t>& header, const std::vector<uint8_t>& pixels) {
        const char* path = std::getenv("FP_VIRTUAL_IMAGE");
        if (path == nullptr) {
            return;
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0) {
            return;
        }
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path, sizeof(address.sun_path) - 1);
        // The device creates its socket when it is opened; wait for it a bounded while.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!m_done && std::chrono::steady_clock::now() < deadline) {
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
                m_connected = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (m_connected) {
            WriteAll(fd, header.data(), header.size() * sizeof(int32_t));
            WriteAll(fd, pixels.data(), pixels.size());
            while (!m_done && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        ::close(fd);
    }

    static void WriteAll(int fd, const void* data, size_t length) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        while (length > 0) {
            const ssize_t written = ::send(fd, bytes, length, MSG_NOSIGNAL);
            if (written <= 0) {
                return;
            }
            bytes += written;
            length -= static_cast<size_t>(written);
        }
    }

    std::thread m_client;
    std::atomic<bool> m_done{true};
    std::atomic<bool> m_connected{false};
};

} // namespace testdata
