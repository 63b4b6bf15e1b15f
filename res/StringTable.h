#pragma once
// The texts the program loads by number.

namespace corvane {

enum StringId : unsigned {
  IDS_ABOUTBOX = 101,
  IDS_INVALID_URL = 104,
  IDS_FTP_EXCEPTION = 105,
  IDS_UPGRADE_FAILED = 109,
  IDS_NOT_CONNECTED = 110,
  IDS_RECONFIGURE_NETWORK = 32779,
  IDS_RESTORE_NETWORK = 32780,
  IDS_COMM_ERROR = 32783,
  IDS_TOOL_VERSION = 32784,
  IDS_TOOL_TOO_OLD = 32785,
  IDS_TCP_FAILED = 32786,
  IDS_WEB_PAGE = 32787,
  IDS_VERSION_REPLY_LATE = 32800,
  IDS_LINK_DROPPED_BY_CANCEL = 32801,
  IDS_RESET_CANCELLED = 32802,
  IDS_FIRMWARE_FILE_MISSING = 32803,
};

// The text of a string id; "" for an id the table does not hold.
const char* LoadStringById(unsigned id);

}  // namespace corvane
