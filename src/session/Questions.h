// The kinds of message and question the program asks, and their answers.
// The window asks them through its prompter; the page session through its
// host, so that neither needs the other to ask.
#pragma once

enum class TMsgKind { Plain, Information, Warning, Error, Confirmation };

// mbDefaultNo is no button: it makes No the default of a question whose Yes
// would destroy something.
enum TMsgButtons : int { mbOK = 1, mbCancel = 2, mbYes = 4, mbNo = 8, mbDefaultNo = 16 };

enum class TModalResult { OK, Cancel, Yes, No };
