// The direct capture is a capture source whose samples are handed on big-endian: each delivery
// is swapped into a buffer of the adapter's own, on the source's capture thread.
#include "audio/direct_capture.h"

#include <vector>

#include "default_source.h"

namespace audio {

DirectCapture::~DirectCapture() = default;

namespace {

class BigEndianCapture final : public DirectCapture {
 public:
  BigEndianCapture(std::unique_ptr<CaptureSource> source, std::string device)
      : source_(std::move(source)), device_(device.empty() ? "default" : std::move(device)) {}
  ~BigEndianCapture() override { source_->stop(); }  // before the buffer goes

  std::string backendName() const override { return source_->backendName(); }
  std::string deviceName() const override { return device_; }
  std::uint32_t bufferFrames() const override { return source_->openedDevice().frames; }
  std::string openedDeviceName() const override {
    std::string name = source_->openedDevice().name;
    return name.empty() ? device_ : name;
  }

  bool start(Delivery delivery, std::string* error) override {
    return source_->start(
        [this, delivery = std::move(delivery)](std::span<const std::uint8_t> pcm) {
          swapped_.resize(pcm.size());
          for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
            swapped_[i] = pcm[i + 1];
            swapped_[i + 1] = pcm[i];
          }
          delivery(swapped_);
        },
        error);
  }
  void stop() override { source_->stop(); }

 private:
  const std::unique_ptr<CaptureSource> source_;
  const std::string device_;
  // The source's deliveries never overlap, and none follows its stop(): one buffer serves all.
  std::vector<std::uint8_t> swapped_;
};

}  // namespace

std::unique_ptr<DirectCapture> makePulseDirectCapture(std::string server, std::string sourceName) {
  auto source = makePulseSource(std::move(server), sourceName);
  return std::make_unique<BigEndianCapture>(std::move(source), std::move(sourceName));
}

std::unique_ptr<DirectCapture> makeAlsaDirectCapture(std::string device) {
  auto source = makeAlsaSource(device);
  return std::make_unique<BigEndianCapture>(std::move(source), std::move(device));
}

std::unique_ptr<DirectCapture> makeDirectCapture(const std::string& pulseServer) {
  return std::make_unique<BigEndianCapture>(detail::makeDefaultSource(pulseServer), "default");
}

}  // namespace audio
