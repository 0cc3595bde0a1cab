// What a dialog covers in the tests of dialogs and of what draws over the program's
// screen: the background and the endurance window with lines of text in it, so that
// any cell a dialog forgets to give back shows.
//
//   DrawScreenToCover();
//   ScreenSnapshot before = TakeScreenSnapshot();
//   ...                                    // the dialog comes and goes
//   EXPECT_TRUE(ScreenShows(AllRowsOf(before)));
#pragma once

void DrawScreenToCover();
