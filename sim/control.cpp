// The in-process control of the simulated bars.
#include "registry.h"

namespace glint::sim {

// Each function only forwards to the same-named member of the object registry() returns, so the
// rules for paths, serials and call order, and any locking, are those of that object; nothing is
// checked or kept here.
void reset(const std::string& barList) { registry().reset(barList); }
void plug(const std::string& path, const std::string& serial) { registry().plug(path, serial); }
void unplug(const std::string& path) { registry().unplug(path); }
void setFault(const std::string& path, Fault fault) { registry().setFault(path, fault); }
BarState state(const std::string& path) { return registry().state(path); }
void setState(const std::string& path, const BarState& s) { registry().setState(path, s); }
std::vector<std::array<uint8_t, 32>> received(const std::string& path) { return registry().received(path); }
void clearReceived(const std::string& path) { registry().clearReceived(path); }
int openHandles(const std::string& path) { return registry().openHandles(path); }
void setTraceFile(const std::string& file) { registry().setTraceFile(file); }
void setStateDir(const std::string& dir) { registry().setStateDir(dir); }
void setLatencyUs(unsigned us) { registry().setLatencyUs(us); }
void setReplyDelayUs(unsigned us) { registry().setReplyDelayUs(us); }
void setSilent(const std::string& serials) { registry().setSilent(serials); }
void setBarsFile(const std::string& file) { registry().setBarsFile(file); }

}  // namespace glint::sim
