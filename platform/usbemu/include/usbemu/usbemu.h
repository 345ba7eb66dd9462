// Emulated USB devices for tests: a umockdev testbed whose usbfs device
// nodes are answered by device models written here, so the real libusb
// (and anything built on it) can enumerate, open, claim and transfer.
//
// The process must run with the umockdev preload library
// (umockdev-wrapper); create the Testbed before the first libusb_init.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace usbemu {

// A control request's setup stage.
struct Setup {
  uint8_t bmRequestType = 0;
  uint8_t bRequest = 0;
  uint16_t wValue = 0;
  uint16_t wIndex = 0;
  uint16_t wLength = 0;
  bool in() const { return (bmRequestType & 0x80) != 0; }
  unsigned type() const { return (bmRequestType >> 5) & 3; }  // 0 std, 1 class, 2 vendor
  unsigned recipient() const { return bmRequestType & 0x1f; }
};

// What a model answers to one stage of a transfer.
struct Reply {
  bool stall = false;
  std::vector<uint8_t> data;  // IN data (cut to the request's length)
  static Reply ok(std::vector<uint8_t> d = {}) { return Reply{false, std::move(d)}; }
  static Reply stalled() { return Reply{true, {}}; }
};

class Testbed;
struct Urb;

// One emulated USB device. Subclasses give the descriptors and answer the
// class and vendor requests and the bulk and interrupt pipes; the standard
// requests, the usbfs bookkeeping (claims, kernel drivers, configuration,
// alternate settings, halts, URB queues) are done here.
//
// Model hooks run on umockdev's handler thread with the device lock held;
// they must neither block nor call libusb. Test-thread methods of
// subclasses take lock() and then call in_ready() for an IN endpoint that
// got new data.
class Device {
 public:
  // descriptors: device descriptor followed by the configuration
  // descriptors (the sysfs "descriptors" file). strings: string
  // descriptors 1..n. drivers: the kernel driver bound to each interface
  // when plugged ("" for none).
  Device(std::vector<uint8_t> descriptors, std::vector<std::string> strings,
         std::vector<std::string> drivers);
  virtual ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  uint16_t vid() const;
  uint16_t pid() const;
  int bus() const { return bus_; }
  int address() const { return addr_; }
  const std::string& syspath() const { return syspath_; }
  std::string devnode() const;  // "/dev/bus/usb/BBB/DDD"
  const std::vector<uint8_t>& descriptors() const { return desc_; }

  // Test controls (any thread).
  void set_stall(uint8_t ep, bool stalled);          // ep 0: control pipe, next request
  void set_delay(uint8_t ep, std::chrono::milliseconds d);  // completion delay
  void in_ready(uint8_t ep);  // serve pending IN URBs of ep (takes the lock)

  // Observations (any thread).
  int num_interfaces() const;
  bool claimed(int ifnum) const;
  std::string driver(int ifnum) const;  // bound kernel driver, "usbfs" when claimed
  int detach_count() const;
  int attach_count() const;
  int open_count() const;      // usbfs clients connected now
  int urbs_submitted() const;
  int urbs_in_flight() const;  // submitted, not yet reaped
  int configuration() const;
  int alt_setting(int ifnum) const;
  bool plugged() const;

 protected:
  std::mutex& lock() const { return mu_; }
  int alt_setting_locked(int ifnum) const;  // for hooks (lock held)
  // Model hooks (lock held).
  virtual Reply control(const Setup& s, const std::vector<uint8_t>& out);
  virtual Reply data_out(uint8_t ep, const std::vector<uint8_t>& data);
  // nullopt: nothing to send yet, the URB waits for in_ready().
  virtual std::optional<Reply> data_in(uint8_t ep, size_t maxlen);
  // Isochronous IN: one data block per packet (cut to the packet length),
  // or nullopt while the endpoint does not stream (the URB waits).
  virtual std::optional<std::vector<std::vector<uint8_t>>> iso_in(uint8_t ep,
                                                                  const std::vector<int>& lengths);
  virtual void interface_changed(int ifnum, int alt);
  virtual void configuration_changed(int value);
  // True when a usbfs claim of the interface is to fail with EBUSY although
  // nothing holds it (another process has it open exclusively).
  virtual bool claim_refused(int ifnum) const;

 private:
  friend class Testbed;
  friend struct Core;
  struct Iface {
    std::string bound;      // kernel driver bound now ("" none)
    std::string original;   // driver to bind again on connect
    UMockdevIoctlClient* owner = nullptr;  // usbfs claim
    int alt = 0;
  };

  void handle_ioctl(UMockdevIoctlClient* c);
  // One usbfs request family each, called by handle_ioctl with the lock
  // held. Each answers the client, or returns false when the argument
  // could not be read (handle_ioctl then answers EFAULT). ioctl_submit
  // releases g after queueing a URB, to wake the testbed clock.
  bool ioctl_info(UMockdevIoctlClient* c, unsigned long req, UMockdevIoctlData* arg);
  bool ioctl_claim(UMockdevIoctlClient* c, unsigned long req, UMockdevIoctlData* arg);
  bool ioctl_driver(UMockdevIoctlClient* c, unsigned long req, UMockdevIoctlData* arg);
  bool ioctl_config(UMockdevIoctlClient* c, unsigned long req, UMockdevIoctlData* arg);
  bool ioctl_halt(UMockdevIoctlClient* c, unsigned long req, UMockdevIoctlData* arg);
  bool ioctl_control(UMockdevIoctlClient* c, UMockdevIoctlData* arg);
  bool ioctl_submit(UMockdevIoctlClient* c, UMockdevIoctlData* arg, std::unique_lock<std::mutex>& g);
  bool ioctl_discard(UMockdevIoctlClient* c, UMockdevIoctlData* arg);
  bool ioctl_reap(UMockdevIoctlClient* c, UMockdevIoctlData* arg);
  void run_control_urb_locked(const std::shared_ptr<Urb>& u);
  void client_gone(UMockdevIoctlClient* c);
  void add_client_locked(UMockdevIoctlClient* c);
  void prune_clients_locked();
  void drop_client_locked(UMockdevIoctlClient* c);
  void serve_pending_locked();
  void finish_locked(std::shared_ptr<Urb> u, int status);
  void update_ready_locked();
  bool has_due_locked(std::chrono::steady_clock::time_point now) const;
  std::optional<std::chrono::steady_clock::time_point> next_due_locked() const;
  Reply standard_control(const Setup& s, const std::vector<uint8_t>& out, bool& handled);
  // The standard request or the model's answer; a stall set on the control
  // pipe ends this request.
  Reply answer_control(const Setup& s, const std::vector<uint8_t>& out);
  int iface_count_locked() const;
  std::vector<uint8_t> config_blob(int index) const;
  bool has_alt(int ifnum, int alt) const;
  void unplug_locked();

  mutable std::mutex mu_;
  std::vector<uint8_t> desc_;
  std::vector<std::string> strings_;
  std::vector<Iface> ifaces_;
  std::map<uint8_t, bool> halted_;
  std::map<uint8_t, std::chrono::milliseconds> delay_;
  std::deque<std::shared_ptr<Urb>> pending_;    // IN URBs waiting for data
  std::deque<std::shared_ptr<Urb>> completed_;  // done, handed back at the next reap
  std::vector<UMockdevIoctlClient*> clients_;
  int config_ = 1;
  int detaches_ = 0, attaches_ = 0, submitted_ = 0;
  bool plugged_ = false;
  bool fifo_ready_ = false;
  int fifo_fd_ = -1;
  int bus_ = 0, addr_ = 0;
  std::string syspath_;
  Testbed* bed_ = nullptr;
  UMockdevIoctlBase* handler_ = nullptr;
};

// The umockdev testbed with its devices. One per test; its directory lives
// under $TMPDIR.
class Testbed {
 public:
  Testbed();
  ~Testbed();
  Testbed(const Testbed&) = delete;
  Testbed& operator=(const Testbed&) = delete;

  // True when the umockdev preload library is loaded into this process.
  static bool preload_active();

  // Adds the device at bus/address and announces it ("add" uevent).
  // Returns the device, owned by the testbed.
  template <class D>
  D& plug(std::unique_ptr<D> dev, int bus, int address) {
    D& ref = *dev;
    plug_device(std::unique_ptr<Device>(std::move(dev)), bus, address);
    return ref;
  }
  // Removes the device ("remove" uevent). Open handles stay valid, every
  // further request fails with ENODEV. The object lives until the testbed
  // goes.
  void unplug(Device& dev);

  std::string root_dir() const;
  UMockdevTestbed* umockdev() const { return tb_; }

 private:
  friend class Device;
  void plug_device(std::unique_ptr<Device> dev, int bus, int address);
  void wake_clock();
  void clock_loop();

  UMockdevTestbed* tb_ = nullptr;
  std::vector<std::unique_ptr<Device>> devices_;
  struct Clock;
  std::unique_ptr<Clock> clock_;
};

// Device models ------------------------------------------------------------

// Builds the standard descriptors of the models.
namespace desc {
std::vector<uint8_t> device(uint16_t bcdUSB, uint8_t cls, uint8_t sub, uint8_t proto,
                            uint8_t mps0, uint16_t vid, uint16_t pid, uint16_t bcdDevice,
                            uint8_t iManufacturer, uint8_t iProduct, uint8_t iSerial);
std::vector<uint8_t> interface(uint8_t num, uint8_t alt, uint8_t neps, uint8_t cls, uint8_t sub,
                               uint8_t proto, uint8_t iInterface = 0);
std::vector<uint8_t> endpoint(uint8_t addr, uint8_t attrs, uint16_t mps, uint8_t interval);
// Wraps interface and class descriptors into a configuration descriptor.
std::vector<uint8_t> config(uint8_t value, uint8_t num_ifaces, const std::vector<uint8_t>& body,
                            uint8_t attrs = 0x80, uint8_t max_power = 50);
void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& what);
}  // namespace desc

// A boot keyboard: class 3 on interface 0, interrupt IN 0x81 (8 bytes).
class HidKeyboard : public Device {
 public:
  explicit HidKeyboard(uint16_t vid = 0x04d9, uint16_t pid = 0x1603,
                       std::string product = "USB Keyboard");
  void push_report(std::vector<uint8_t> report);  // delivered on 0x81
  std::vector<uint8_t> leds() const;               // SET_REPORT outputs seen
  int idle() const;
  int protocol() const;

 protected:
  Reply control(const Setup& s, const std::vector<uint8_t>& out) override;
  std::optional<Reply> data_in(uint8_t ep, size_t maxlen) override;

 private:
  std::deque<std::vector<uint8_t>> reports_;
  std::vector<uint8_t> leds_;
  int idle_ = 0, protocol_ = 1;
};

// The vendor-specific game controller 045E:028E: interrupt IN 0x81 and
// OUT 0x01, 32 bytes each.
class GameController : public Device {
 public:
  GameController();
  void push_report(std::vector<uint8_t> report);
  std::vector<std::vector<uint8_t>> outputs() const;  // OUT reports received

 protected:
  Reply control(const Setup& s, const std::vector<uint8_t>& out) override;
  Reply data_out(uint8_t ep, const std::vector<uint8_t>& data) override;
  std::optional<Reply> data_in(uint8_t ep, size_t maxlen) override;

 private:
  std::deque<std::vector<uint8_t>> reports_;
  std::vector<std::vector<uint8_t>> outputs_;
};

// Bulk-only mass storage (class 8, SCSI transparent): bulk IN 0x81, bulk
// OUT 0x02, one LUN on a RAM disk of 512-byte blocks.
class MassStorage : public Device {
 public:
  explicit MassStorage(uint32_t blocks = 2048, uint16_t vid = 0x0781, uint16_t pid = 0x5567,
                       std::string product = "Flash Disk");
  static constexpr uint32_t kBlock = 512;
  // RAM disk contents (lock held by the accessor).
  void write_disk(uint64_t offset, const std::vector<uint8_t>& data);
  std::vector<uint8_t> read_disk(uint64_t offset, size_t len) const;
  int commands() const;  // CBWs executed

 protected:
  Reply control(const Setup& s, const std::vector<uint8_t>& out) override;
  Reply data_out(uint8_t ep, const std::vector<uint8_t>& data) override;
  std::optional<Reply> data_in(uint8_t ep, size_t maxlen) override;

 private:
  void run_command();
  void queue_csw(uint8_t status);
  enum class Phase { Command, DataIn, DataOut, Status };
  std::vector<uint8_t> disk_;
  Phase phase_ = Phase::Command;
  uint32_t tag_ = 0, expected_ = 0, residue_ = 0;
  uint8_t cb_[16] = {};
  std::vector<uint8_t> data_;   // data stage buffer
  size_t data_pos_ = 0;
  std::vector<uint8_t> csw_;
  uint8_t sense_key_ = 0, asc_ = 0;
  uint8_t csw_status_pending_ = 0;
  int commands_ = 0;
};

// A UVC camera (device class 0xEF with an interface association, video
// control and video streaming interfaces, MJPEG 640x480). Answers the
// video class control requests (probe/commit and unit controls). With the
// streaming interface at alternate setting 1, isochronous IN requests on
// 0x81 complete every millisecond with packets carrying a 2-byte payload
// header (frame id toggled per frame, end of frame every 8th packet) and a
// byte pattern.
class UvcCamera : public Device {
 public:
  // audio_first: a composite device whose interface 0 is audio control.
  explicit UvcCamera(bool audio_first = false, uint16_t vid = 0x046d, uint16_t pid = 0x0825);
  std::vector<uint8_t> committed() const;  // last VS_COMMIT_CONTROL SET_CUR
  std::vector<uint8_t> probed() const;     // last VS_PROBE_CONTROL SET_CUR
  int packets_sent() const;

 protected:
  // A camera of other descriptors whose streaming interface is vs.
  UvcCamera(std::vector<uint8_t> descriptors, std::vector<std::string> drivers, int vs);
  Reply control(const Setup& s, const std::vector<uint8_t>& out) override;
  std::optional<std::vector<std::vector<uint8_t>>> iso_in(uint8_t ep,
                                                          const std::vector<int>& lengths) override;

 private:
  int packets_ = 0;
  std::vector<uint8_t> probe_, commit_;
  int brightness_ = 128;
  int vs_ = 1;  // video streaming interface number
};

// The webcam 046D:0821 that the dock shares filtered: a UvcCamera whose
// streaming interface lists an uncompressed format (index 1, two frames,
// colour matching) and then an MJPEG format (index 2, two frames, colour
// matching); the input header's controls are 0x00 for the first format and
// 0x04 for the second.
class FilteredCamera : public UvcCamera {
 public:
  FilteredCamera();
  static std::vector<uint8_t> configuration();  // the configuration descriptor set
};

// A hub; never shareable, present so lists hold what a set has.
class Hub : public Device {
 public:
  Hub();
};

// A two-interface HID keyboard (keys on interface 0, media keys on
// interface 1, usbhid bound to both) whose interface 1 cannot be claimed:
// every claim of it fails with EBUSY. Kernel drivers can still be
// detached and attached.
class UnclaimableKeyboard : public Device {
 public:
  explicit UnclaimableKeyboard(uint16_t vid = 0x1a2c, uint16_t pid = 0x2124,
                               std::string product = "Locked Keyboard");

 protected:
  Reply control(const Setup& s, const std::vector<uint8_t>& out) override;
  bool claim_refused(int ifnum) const override;
};

}  // namespace usbemu
