#include "res/StringTable.h"

namespace corvane {

const char* LoadStringById(unsigned id) {
  switch (id) {
    case IDS_ABOUTBOX: return "&About CorvaneTool...";
    case IDS_INVALID_URL: return "Invalid URL";
    case IDS_FTP_EXCEPTION:
      return "An exception occurred when attempting to create an FTP connection.\r\n"
             "  Please check your internet configuration and make sure your environment\r\n"
             " is set up with WININET.DLL in the path.";
    case IDS_UPGRADE_FAILED: return "Failed to upgrade latest Corvane firmware.";
    case IDS_NOT_CONNECTED: return "Establish a connection with Corvane before this operation.";
    case IDS_RECONFIGURE_NETWORK:
      return "CorvaneTool will now re-configure the network settings. After system reboot, start Corvane to "
             "continue.";
    case IDS_RESTORE_NETWORK: return "Corvane will now restore the original network settings. ";
    case IDS_COMM_ERROR: return "Error communicating with Corvane. Reconnect and try again.";
    case IDS_TOOL_VERSION: return "2.00";
    case IDS_TOOL_TOO_OLD:
      return "This Corvane Tool is older than the Corvane unit that it is attempting to connect to. Update the "
             "tool then try again.";
    case IDS_TCP_FAILED: return "Failed to open a TCP/IP connection to the Corvane at this IP address.";
    case IDS_WEB_PAGE: return "https://www.tessaly.com/corvane/";
    case IDS_VERSION_REPLY_LATE:
      return "Corvane was reached at this IP address, but it did not answer in time. Wait until it has finished "
             "starting, then connect again.";
    case IDS_LINK_DROPPED_BY_CANCEL:
      return "The connection to Corvane was closed to stop the wait; connect again before the next operation.";
    case IDS_RESET_CANCELLED:
      return "The wait for Corvane to confirm the reset was cancelled. Corvane may be restarting, so the "
             "connection was closed; connect again once it is back.";
    case IDS_FIRMWARE_FILE_MISSING: return "There is no file %s. Check the location, or pick the file with Browse.";
    default: return "";
  }
}

}  // namespace corvane
