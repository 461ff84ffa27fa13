// `pty:LINK`: a new pseudo-terminal whose slave is linked at LINK (a stale
// link there is replaced; the link is removed when the line closes). The
// caller is whoever opens the slave: DCD is up while a slave is open. The
// slave is raw, so the door's bytes reach the caller unchanged and nothing
// is echoed back.
//
// A pty has no modem lines: the driver's DTR and RTS are only recorded
// (FdLine::dtr()/rts()); a DTR drop hangs up by closing the master, which
// the slave sees as a hang-up.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/host/line_stream.h"

namespace platform {

class PtyLine final : public FdLine {
 public:
  // LineError when the pty or the link cannot be made. With
  // `wait_for_caller` it returns once a slave is open, since a door checks
  // the carrier as it starts; `waiting` is told when the link is there.
  static std::unique_ptr<PtyLine> Open(const std::string& link, const LineOptions& options,
                                       bool wait_for_caller, const std::function<void()>& waiting = {});

  const std::string& slave_path() const { return slave_path_; }

  // Also waits until the caller has read what reached the slave: closing
  // the master would throw that away.
  void Flush(Nanos budget) override;

  PtyLine(std::unique_ptr<LineEndpoint> endpoint, const LineOptions& options, std::string slave_path);

 private:
  std::string slave_path_;
};

}  // namespace platform
