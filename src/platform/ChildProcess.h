#pragma once

class QProcess;

// A child the run starts (rclone, sendmail) inherits standard input, output and error only:
// never the host folder's lock, the database or an archive that a library opened without
// close-on-exec, which would stay held for as long as the child, or one left over, lives.
void InheritStandardStreamsOnly(QProcess& process);
