/// The display combiner library: colours, the client interface, the device group,
/// regions and widgets with their animations, and a network client for a running server.
#pragma once

#include <glint/export.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace glint {

/// The colour of one LED: three bytes r, g, b, also addressable as v[0..2].
struct GLINT_API RGB {
    union {
        struct {
            uint8_t r, g, b;
        };
        uint8_t v[3];
    };
};

/// The colour state of one bar: eight LEDs (24 bytes r0 g0 b0 ... r7 g7 b7) and a brightness.
struct GLINT_API DeviceColor {
    RGB colors[8];
    uint8_t brightness;

    /// All LEDs black, brightness 255.
    DeviceColor();
    /// Parses a colour text of 1, 2, 3, 6, 24 or 48 hex digits (spaces dropped); throws std::runtime_error
    /// "Invalid color string size" for any other length.
    DeviceColor(const std::string& idata, unsigned char brightness);
    /// Every colour byte becomes `c`.
    void set(unsigned char c);
    /// Every LED becomes `c`.
    void set(RGB c);
    /// LED `p` (below 8) becomes `c`.
    void set(unsigned int p, RGB c);
    /// The 48 lower-case hex digits of the eight LEDs, r g b each; the brightness is not included.
    std::string toString() const;
};

/// One push: (serial, whole colour state) for every device it changes, in position order.
using Frame = std::vector<std::pair<std::string, DeviceColor>>;
/// Called once a frame handed to a client is shown; it may run on any thread and must not block.
using FrameDone = std::function<void()>;

/// Where colour states go: the bars of a server, a running server over TCP, or nowhere.
class GLINT_API Client {
public:
    Client() = default;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    /// Destroys the client.
    virtual ~Client();
    /// Serial numbers of the reachable devices, in the client's order; owned by the client.
    virtual const std::vector<std::string>& devices() = 0;
    /// Makes the device with serial number `serial` show `color`.
    virtual void setColor(const std::string& serial, const DeviceColor& color) = 0;
    /// Takes every device of one push at once, behind every frame taken before it, and calls `done` exactly
    /// once when the frame is shown (a client that tracks completion elsewhere may call it once the frame is
    /// queued). A device that fails does not keep the others from their colours: the first error is raised
    /// once the rest are handed over. The default sends device by device through setColor, then calls `done`.
    virtual void setFrame(const Frame& frame, FrameDone done);
};

/// LED selection for Group::setColor: bit j of mask[i] selects LED j of device i.
struct GLINT_API Mask {
    uint8_t mask[32];
};

struct GroupSync;

/// The ordered row of devices widgets draw on, with the last colour state written to each.
/// Writers of one position are serialised from the stored colour until the client has taken it, so the
/// last colour stored for a position is the last one sent to it; readers of the lists never wait for a
/// device exchange.
class GLINT_API Group {
public:
    /// Binds `client` (not owned, must outlive the group) and copies the serial list; every colour starts black.
    Group(Client& client, std::vector<std::string> devices);
    /// Destroys the group; nothing is sent.
    ~Group();
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;

    /// Masked update: copies the selected LEDs of data[i] into device i and sends every device whose mask byte is set.
    void setColor(const std::vector<DeviceColor>& data, const Mask& m);
    /// Stores `count` LED colours (3 bytes each) from `firstLed` on into the device at `position`,
    /// then sends the device's whole colour state and waits until it is shown.
    void writeLeds(unsigned position, unsigned firstLed, unsigned count, const unsigned char* rgb);
    /// Stores `count` LED colours from `firstLed` on into every position from `first` to `last` (`rgb`: 3 bytes
    /// per LED, position after position) and hands those positions' whole colour states to the client as
    /// one frame, with `done` (see Client::setFrame); returns once the client has taken it.
    void pushLeds(unsigned first, unsigned last, unsigned firstLed, unsigned count, const unsigned char* rgb,
                  FrameDone done);
    /// Hands the stored colour state of `position` to the client again as a frame of its own, with `done`
    /// (see Client::setFrame): a device that came back shows what its position holds.
    void resend(unsigned position, FrameDone done);
    /// Appends a position for `serial` with a black colour state and returns its index; nothing is sent.
    /// Existing positions, their colours and the regions on them are unchanged.
    size_t appendDevice(const std::string& serial);
    /// A snapshot of the serial list.
    std::vector<std::string> deviceList() const;
    /// A snapshot of the stored colour states.
    std::vector<DeviceColor> colorList() const;
    /// Number of positions (grows only through appendDevice).
    size_t size() const;
    /// Replaces the serial list; a list whose length differs from the group's is refused (returns false).
    bool setDevices(std::vector<std::string> devices);

    Client& client;                    ///< where colour states are sent; not owned
    std::vector<std::string> devices;  ///< serial numbers by position; read through deviceList() while others run
    std::vector<DeviceColor> colors;   ///< last colour state per position; read through colorList() while others run

private:
    /// Stores with `update(position, colour)` into each of `positions` (ascending) and hands them over.
    void push(const std::vector<unsigned>& positions, const std::function<void(unsigned, DeviceColor&)>& update,
              FrameDone done);

    GroupSync* _sync;  ///< owned; the locks guarding the lists and the per-position writers
};

class CombinerImpl;

/// A rectangle of cells: devices firstDev..lastDev of a group, LEDs firstLed..lastLed of each.
/// Cell index of device offset d and LED offset l is d * H + l.
class GLINT_API Region {
public:
    /// Throws std::runtime_error "Region out of range" when lastDev is not below the group's size or lastLed above 7
    /// (or a first index comes after its last).
    Region(Group& g, unsigned firstDev, unsigned lastDev, unsigned firstLed, unsigned lastLed);
    /// Number of cells, W * H.
    unsigned size() const;
    /// Stores 3 bytes per cell (cell order) into the group, sends every device of the region as one frame
    /// and waits until it is shown.
    void setColor(const unsigned char* data);

    Group& group;      ///< not owned
    uint32_t firstDev;  ///< first device, inclusive
    uint32_t lastDev;   ///< last device, inclusive
    uint32_t firstLed;  ///< first LED of each device, inclusive
    uint32_t lastLed;   ///< last LED of each device, inclusive
};

/// A widget: a state per cell selecting one of five colour layers, and an optional animation thread.
class GLINT_API Combiner {
public:
    /// Cell state: the layer a cell shows.
    enum State : int32_t { OFF = 0, ON = 1, ON_1 = 2, ON_2 = 3, ON_3 = 4 };
    /// The five layers; matrix[k] holds 3 bytes (r g b) per cell in cell order; owned by the widget.
    struct AnimationData {
        unsigned char* matrix[5];
    };

    /// Builds the widget's buffers for `r`, which must outlive the widget.
    explicit Combiner(Region& r);
    Combiner(const Combiner&) = delete;
    Combiner& operator=(const Combiner&) = delete;
    /// Stops a running animation, then frees the buffers.
    virtual ~Combiner();

    /// Sets the shown value from text; the base throws std::runtime_error "Call to unimplemented setData".
    virtual void setData(const std::string& s);
    /// Bit i of `v` turns cell i ON, else OFF, then redraws; throws "Region too big" above 32 cells.
    void setDataBinary(unsigned int v);
    /// Composes every cell from the layer its state selects and pushes the region as one frame. Inside an
    /// animation callback or a value setter the push waits until they end and the widget's lock is released.
    void setColor();
    /// The writable state array (size() entries); call setColor() to show a change.
    State* stateData();
    /// The writable layers.
    AnimationData& animationData();
    /// Number of cells.
    size_t size() const;
    /// Number of devices of the region (W); H is size() / width().
    size_t width() const;

    /// Builds a widget of kind `name` from `arg`, owned by the caller; null for an unknown kind.
    static Combiner* create(Group& g, const std::string& name, const std::string& arg);
    /// (kind, description) pairs in name order.
    static std::vector<std::pair<std::string, std::string>> listCombiners();
    /// (animation, description) pairs in name order.
    static std::vector<std::pair<std::string, std::string>> listAnimations();

    /// Retunes the running animation, runs a single shot (frequency 0) or starts a periodic one;
    /// throws std::out_of_range "map::at" for an unknown name.
    void selectAnimation(const std::string& name, unsigned int frequency, const std::string& params);
    /// Stops the periodic animation and waits for its thread; never call it from that thread.
    void stopAnimation();
    /// Ticks per second of the running animation from its next pause on; 0 means no pause.
    void setFrequency(unsigned int frequency);
    /// True while a periodic animation runs on the widget's own thread.
    bool animating() const;

    CombinerImpl* _p;  ///< owned private part
};

/// One decimal digit as a 5 by 5 glyph: glyph rows along devices, columns along LEDs.
class GLINT_API Digit : public Region, public Combiner {
public:
    /// Region of 5 devices by 5 LEDs from (firstDev, firstLed); draws the digit 0 at once.
    Digit(Group& group, unsigned firstDev, unsigned firstLed, bool rotate, bool swapx, bool swapy);
    /// Stops a running animation while the whole widget still exists.
    ~Digit() override;
    /// Shows `value`; throws std::runtime_error "Digit value must be between 0 and 9" above 9.
    void set(unsigned int value);
    /// Shows the number read from `v` as strtol does with base 0.
    void setData(const std::string& v) override;

    bool rotate;  ///< transpose the glyph
    bool swapx;   ///< reverse the device order
    bool swapy;   ///< reverse the LED order
};

class NetClientImpl;

/// A client that sends colour states to a running server as "color" command lines.
/// setColor may be called from several threads: each line reaches the server whole.
class GLINT_API NetClient : public Client {
public:
    /// How long one write may wait for a server that has stopped reading, unless setTimeout changes it.
    static constexpr std::chrono::milliseconds defaultTimeout{5000};

    /// An unconnected client with no devices.
    NetClient();
    /// Closes the connection.
    ~NetClient() override;
    /// Connects to `host`:`port` (number or service name) and appends the server's device list;
    /// throws boost::system::system_error on any network failure.
    void connect(const std::string& host, const std::string& port);
    /// The serial numbers fetched by connect; empty before.
    const std::vector<std::string>& devices() override;
    /// Sends "color <48 hex digits> 255 <device>"; throws boost::system::system_error when the write fails.
    void setColor(const std::string& device, const DeviceColor& color) override;
    /// Bounds every later write (the "devices" request and each colour line) to `timeout` (zero: no bound).
    /// A write that passes it closes the connection, so that no cut line is ever continued, and throws
    /// boost::system::system_error with boost::asio::error::timed_out; later writes throw as on a closed socket.
    void setTimeout(std::chrono::milliseconds timeout);

    NetClientImpl* _p;  ///< owned private part
};

/// While alive, the messages this library writes on the calling thread (parameter parse errors and the like)
/// go to `out` (not owned, must outlive the guard) instead of std::cerr; guards nest, other threads are
/// not affected.
class GLINT_API DiagnosticsTo {
public:
    /// Sends this thread's messages to `out`.
    explicit DiagnosticsTo(std::ostream& out);
    /// Sends them where they went before.
    ~DiagnosticsTo();
    DiagnosticsTo(const DiagnosticsTo&) = delete;
    DiagnosticsTo& operator=(const DiagnosticsTo&) = delete;

private:
    std::ostream* _previous;
};

}  // namespace glint
