// Shared by the demo's window tests: the headless window system, a working folder of its own,
// the demo opened as the application opens it, and records and images made in code.
#pragma once

#include "demo/MainFrame.h"
#include "demo/OrvellaApp.h"
#include "demo/OrvellaDoc.h"
#include "demo/framework/Afx.h"

#include <orvella/VImages.h>
#include <orvella/VRecords.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace uitest {

inline void EnsureQt() {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    AfxEnsureApplication();
}

// Runs the test in an empty folder of its own, where "fpdatabase" lands.
class TempFolder {
  public:
    TempFolder() {
        char pattern[] = "/tmp/orvella-demo-XXXXXX";
        path_ = mkdtemp(pattern);
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }
    ~TempFolder() {
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(path_);
    }
    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};

// Message boxes answered without a user; every text shown is kept.
class MessageRecorder {
  public:
    explicit MessageRecorder(int answer = IDOK) {
        AfxSetMessageBoxHook([this, answer](const std::u16string& text, unsigned) {
            messages.push_back(text);
            return answer;
        });
    }
    ~MessageRecorder() { AfxSetMessageBoxHook({}); }
    std::vector<std::u16string> messages;
};

// The application started as the program starts it: the document, the frame and its two
// panes, the window shown (off screen).
class Demo {
  public:
    Demo() {
        EnsureQt();
        app_ = std::make_unique<COrvellaApp>();
        opened = app_->InitInstance();
    }
    ~Demo() { Close(); }
    void Close() {
        if (app_ != nullptr && app_->GetDocTemplate() != nullptr) {
            app_->GetDocTemplate()->CloseAll();
        }
    }
    COrvellaDoc* Doc() const {
        return static_cast<COrvellaDoc*>(app_->GetDocTemplate()->GetDocument());
    }
    CMainFrame* Frame() const { return static_cast<CMainFrame*>(app_->GetMainWnd()); }
    bool opened = false;

  private:
    std::unique_ptr<COrvellaApp> app_;
};

// An 8-bit grey image with pixels from a function of (x, y).
template <class Pixel>
HVImage GreyImage(uint32_t width, uint32_t height, float dpi, Pixel pixel) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            pixels[static_cast<size_t>(y) * width + x] = pixel(x, y);
        }
    }
    HVImage image = nullptr;
    VImageCreateFromData(0x301001, width, height, 0, dpi, dpi, width, pixels.data(), &image);
    return image;
}

struct TestMinutia {
    int x, y, direction; // direction a multiple of 16 of 256 steps
};

// A record with the given minutiae, read from a compact template: per minutia the 32-bit
// entry angle (240 steps) | type 1 << 8 | y << 10 | x << 21, origin (0, 0).
inline VRecord* RecordWith(const std::vector<TestMinutia>& minutiae) {
    std::vector<uint8_t> bytes = {0, 255, 0x00, 0x08, 0x80, static_cast<uint8_t>(minutiae.size()),
                                  0};
    for (const TestMinutia& m : minutiae) {
        const uint32_t angle = static_cast<uint32_t>(m.direction) * 240 / 256;
        const uint32_t entry =
            angle | 1u << 8 | static_cast<uint32_t>(m.y) << 10 | static_cast<uint32_t>(m.x) << 21;
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<uint8_t>(entry >> (8 * i)));
        }
    }
    VRecord* record = nullptr;
    VRecordCreateFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, nullptr, &record);
    return record;
}

} // namespace uitest
