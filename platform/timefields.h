#pragma once

class QDateTimeEdit;

namespace velm::platform {

// A click into a part of a date or time field (the hour, the minutes, the day) selects that part,
// so the digits typed next replace it, as in the desktop's own time fields. Qt's field only places
// the cursor there, and digits typed beside a full part are refused without a sign.
void selectPartOnClick(QDateTimeEdit *edit);

} // namespace velm::platform
