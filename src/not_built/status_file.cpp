// Not built yet: stands in until the real operations land.
#include "not_built/not_built.h"
#include "results/status_file.h"

void WriteStatusLine(StatusCode) { NotBuilt("WriteStatusLine"); }
int FailWithStatus(StatusCode) { NotBuilt("FailWithStatus"); }
void ReadOldStatusLine() { NotBuilt("ReadOldStatusLine"); }
void ShowOldStatus() { NotBuilt("ShowOldStatus"); }
