/*
 * Maps each string id to a fixed text through one switch, and fills numbered placeholders in such
 * a text with values from the caller. LoadStringWith takes its text from LoadStringById, so an id
 * the switch does not hold gives an empty result from both.
 */
#include "res/StringTable.h"

#include <vector>

namespace corvane {

// Every text returned is a string literal, so the pointer stays valid for the whole run and must
// never be freed or written through.
const char* LoadStringById(unsigned id) {
  switch (id) {
    // An '&' before a letter marks that letter as the keyboard mnemonic of a menu item or button,
    // the usual convention, and it recurs in many texts below.
    case IDS_ABOUTBOX: return "&About CorvaneTool...";
    case IDS_INVALID_URL: return "Invalid URL";
    case IDS_FTP_EXCEPTION:
      // These lines end in "\r\n", while other texts break lines with a bare "\n"; each is
      // returned exactly as written.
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
    // LoadStringWith leaves "%s" as it stands, because it fills only a '%' followed by a digit 1
    // to 9, so this text needs a printf-style formatter to take the file name.
    case IDS_FIRMWARE_FILE_MISSING: return "There is no file %s. Check the location, or pick the file with Browse.";
    case IDS_SOCKETS_FAILED: return "Socket Initialization Failed!";
    case IDS_RESET_QUESTION: return "Do you really want to reset Corvane?";
    case IDS_UPGRADE_SUCCEEDED_RESET:
      return "Upgrading latest Corvane firmware succeeded.\nDo you want to reset Corvane now?";
    case IDS_SETTINGS_FILE_DAMAGED:
      // "%1" is the first of the values handed to LoadStringWith, here the name the damaged file
      // was kept under.
      return "The settings file was damaged. It was kept as %1 and the defaults are used.";
    case IDS_CONNECT_SUCCEEDED: return "Connecting to Corvane at %1 succeeded.";
    case IDS_ADDRESS_NOT_REMEMBERED: return "The address could not be remembered: %1.";
    case IDS_KEEP_PRIVATE_NETWORK: return "Do you want to keep this private network settings ?";
    case IDS_NETWORK_REQUEST_INTERRUPTED:
      return "The request to NetworkManager was interrupted before it answered, so it is not known whether the "
             "network settings changed. Look at them before you go on.";
    case IDS_NO_TIME_ZONES: return "No Time Zones information found.";
    case IDS_REGISTRY_UNREADABLE: return "Failed to read system registry";
    case IDS_NOT_LATIN1:
      return "This text holds characters that cannot be sent to Corvane. Use only letters, digits and signs of the "
             "Western European (Latin-1) character set.";
    case IDS_SETTINGS_CANCELLED_AFTER:
      // The IDS_STEP_* texts below begin in lower case with no full stop, so they read as part of
      // a sentence and not as sentences of their own.
      return "The changes were cancelled after Corvane had already taken %1; the rest was not sent.";
    case IDS_STEP_ADDRESSES: return "the IP address settings";
    case IDS_STEP_CREDENTIALS: return "the user name and password";
    case IDS_STEP_TIME_ZONE: return "the time zone";
    case IDS_STEP_CLOCK: return "the clock";
    case IDS_STEP_TIME_SYNC: return "the time synchronization settings";
    case IDS_MENU_FILE: return "&File";
    case IDS_MENU_EXIT: return "E&xit";
    case IDS_MENU_CONNECTION: return "&Connection";
    case IDS_MENU_CONNECT: return "&Connect...";
    case IDS_MENU_DISCONNECT: return "&Disconnect...";
    case IDS_MENU_RESET: return "&Reset";
    case IDS_MENU_HELP: return "&Help";
    case IDS_MENU_WEB_PAGE: return "Corvane on The &Web";
    case IDS_MENU_ABOUT: return "&About CorvaneTools...";
    case IDS_SYSMENU_RESTORE: return "&Restore";
    case IDS_SYSMENU_MOVE: return "&Move";
    case IDS_SYSMENU_SIZE: return "&Size";
    case IDS_SYSMENU_MINIMIZE: return "Mi&nimize";
    case IDS_SYSMENU_MAXIMIZE: return "Ma&ximize";
    case IDS_SYSMENU_CLOSE: return "&Close";
    case IDS_WAITING: return "Waiting for the Corvane unit...";
    case IDS_WAITING_NAME: return "Waiting";
    case IDS_CANCEL: return "Cancel";
    case IDS_WAIT_CANCEL_DESCRIPTION: return "Stops waiting; nothing more is sent to the unit.";
    case IDS_CANCELLING: return "Cancelling...";
    // Three markers filled in order: with the values {"2", "5", "a.bin"}, LoadStringWith gives
    // "File 2 of 5: a.bin".
    case IDS_FILE_OF_FILES: return "File %1 of %2: %3";
    case IDS_BROWSE_TITLE: return "Select the latest Corvane firmware";
    case IDS_BROWSE_OK: return "&Select";
    case IDS_BROWSE_FILTER:
      // Pairs of description and pattern separated by '|', with the whole list closed by "||".
      return "Corvane Firmware (*.exe)|*.exe|Corvane Kernel (*.bin)|*.bin|Corvane Ini (*.cvi)|*.cvi|All files "
             "(*.*)|*.*||";
    case IDS_FILE_DIALOG_LOOK_IN: return "The folder shown, and the folders above it.";
    case IDS_FILE_DIALOG_BACK: return "Goes back to the folder shown before.";
    case IDS_FILE_DIALOG_FORWARD: return "Goes forward to the folder shown next.";
    case IDS_FILE_DIALOG_TO_PARENT: return "Shows the folder above this one.";
    case IDS_FILE_DIALOG_NEW_FOLDER: return "Makes a new folder here.";
    case IDS_FILE_DIALOG_LIST_MODE: return "Shows the files as a list of names.";
    case IDS_FILE_DIALOG_DETAIL_MODE: return "Shows the files with their size, type and date.";
    case IDS_FILE_DIALOG_SIDEBAR: return "Places and folders to go to at once.";
    case IDS_FILE_DIALOG_LIST: return "The files and folders in the folder shown.";
    case IDS_FILE_DIALOG_TREE: return "The files and folders in the folder shown, with details.";
    case IDS_FILE_DIALOG_FILE_NAME: return "The name of the file to choose.";
    case IDS_FILE_DIALOG_FILE_TYPE: return "Which kinds of file are listed.";
    case IDS_FILE_DIALOG_ACCEPT: return "Takes the file named above.";
    case IDS_FILE_DIALOG_REJECT: return "Closes this dialog without choosing a file.";
    case IDS_WEB_LINK: return "Corvane on the Web";
    case IDS_DEVICE_TOOLTIP: return "Network device that takes the private address";
    // Begins with a blank so that it can be appended straight after another text; the same holds
    // for the next one.
    case IDS_DEFAULT_ROUTE: return " (default route)";
    case IDS_FIND_NEWER: return " (newer than this tool)";
    case IDS_FIND_TITLE: return "Find Corvane Units";
    case IDS_FIND_RANGES_LABEL: return "&Ranges:";
    // The letters A to E here are literal text, not markers, and with no '%' the text passes
    // through LoadStringWith unchanged.
    case IDS_FIND_RANGES_PLACEHOLDER: return "A.B.C.D/24 or A.B.C.D-A.B.C.E, separated by commas";
    case IDS_FIND_SEARCH_BUTTON: return "&Search";
    case IDS_FIND_NO_NETWORK: return "No network of this PC to propose: type a range, then press Search.";
    case IDS_FIND_PRESS_SEARCH: return "Press Search to look for units on these ranges of this PC's networks.";
    case IDS_FIND_USE_BUTTON: return "&Use Address";
    case IDS_FIND_CANCEL_BUTTON: return "&Cancel";
    case IDS_FIND_RANGES_NAME: return "Ranges to search";
    case IDS_FIND_RANGES_DESCRIPTION:
      return "The address ranges to search, separated by commas, such as 192.168.1.0/24.";
    case IDS_FIND_SEARCH_NAME: return "Search";
    case IDS_FIND_SEARCH_DESCRIPTION: return "Starts looking for units on the ranges.";
    case IDS_FIND_STATE_NAME: return "Search state";
    case IDS_FIND_STATE_DESCRIPTION: return "How far the search has come and how many units answered.";
    case IDS_FIND_PROGRESS_NAME: return "Addresses tried";
    case IDS_FIND_PROGRESS_DESCRIPTION: return "The share of the addresses asked so far.";
    case IDS_FIND_LIST_NAME: return "Units found";
    case IDS_FIND_LIST_DESCRIPTION:
      return "The units that answered, with their versions. Choose one to use its address.";
    case IDS_FIND_USE_NAME: return "Use Address";
    case IDS_FIND_USE_DESCRIPTION: return "Puts the chosen unit's address into the connection dialog.";
    case IDS_FIND_CANCEL_DESCRIPTION: return "Stops the search and closes this dialog without choosing.";
    case IDS_FIND_LOOKING: return "Looking for units on %1 (%2 addresses)...";
    case IDS_FIND_BUSY: return "Looking for Corvane units...";
    // The singular has its own text with the number written out, because LoadStringWith only
    // substitutes values and knows no plural forms.
    case IDS_FIND_ONE_SO_FAR: return "1 unit found so far...";
    case IDS_FIND_MANY_SO_FAR: return "%1 units found so far...";
    case IDS_FIND_ONE_UNIT: return "1 unit";
    case IDS_FIND_UNITS: return "%1 units";
    case IDS_FIND_STOPPED: return "Stopped: %1 found so far.";
    case IDS_FIND_NONE:
      return "No unit answered on %1. Check that the units are on and cabled to this PC's network, and that their "
             "addresses lie in these ranges; add or change a range and press Search again.";
    case IDS_FIND_FOUND: return "%1 found.";
    case IDS_FIND_CLOSE_BUTTON: return "&Close";
    case IDS_FIND_CLOSE_NAME: return "Close";
    case IDS_FIND_CLOSE_DESCRIPTION: return "Closes this dialog without choosing.";
    // An id with no case gets an empty text rather than null, so a std::string can always be built
    // from the result.
    default: return "";
  }
}

// Each '%' followed by 1 to 9 is replaced by the value at that position, counting from 1. A marker
// with no such value, "%0", and a '%' before any other character are copied unchanged. Values go
// in as plain text and are never scanned again, so a '%' inside a value stays a '%'. Example: "%1
// units" with {"3"} gives "3 units"; "%1 of %2" with only {"x"} gives "x of %2".
std::string LoadStringWith(unsigned id, std::initializer_list<std::string> values) {
  const std::vector<std::string> given(values);
  const std::string text = LoadStringById(id);
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Checking i + 1 first keeps a '%' at the very end of the text from reading past it.
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      const size_t n = static_cast<size_t>(text[i + 1] - '1');
      if (n < given.size()) {
        out += given[n];
        // Steps over the digit as well, since both characters of the marker have now been
        // consumed.
        ++i;
        continue;
      }
    }
    // Reached for ordinary characters and for markers with no value; for such a marker only the
    // '%' is copied here, and its digit is copied on the next pass.
    out += text[i];
  }
  return out;
}

}  // namespace corvane
