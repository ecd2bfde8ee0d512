#pragma once
// The shop target's log lines as "level message" text, for work that runs in a forked child.

#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <sstream>
#include <string>

#include "tarvenel/base/log.hpp"
#include "tarvenel/discovery/announce.hpp"

namespace tarvenel::discovery {

class CapturedLog {
  public:
    CapturedLog() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(text_, true)) {
        sink_->set_pattern("%l %v");
        log::logger(SHOP_TARGET)->sinks().push_back(sink_);
    }
    ~CapturedLog() {
        auto& sinks = log::logger(SHOP_TARGET)->sinks();
        std::erase(sinks, sink_);
    }
    std::string text() {
        sink_->flush();
        return text_.str();
    }

  private:
    std::ostringstream text_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

}  // namespace tarvenel::discovery
