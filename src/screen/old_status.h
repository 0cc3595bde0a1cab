// The line the previous run left, shown on F4 for a few seconds or until a key.
#pragma once

void ShowOldStatus();
