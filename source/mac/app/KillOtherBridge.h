#pragma once

class ProcessTable;

// The single-instance rule. Returns 0 when this copy goes on (after killing the process group of a
// lone other copy and waiting, a few seconds at most, for that copy to be gone), 1 when it gives
// way to another copy run alongside the updater, 2 when it gives way to another copy run alongside
// the design client. An unreadable table lets the copy go on.
int KillOtherBridge(bool startedFromSync, ProcessTable& table);
