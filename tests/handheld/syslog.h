// The simulated handheld's system log: the /dev/log socket pid 1 reads,
// one LogLine per datagram.
#pragma once

#include "handheld/state.h"

#include <string>

// Parses one datagram as sent by syslog(3): "<PRI>Mmm dd hh:mm:ss
// IDENT[PID]: TEXT"; what does not parse is kept whole in text.
LogLine parse_log_line(std::string raw, pid_t sender);
