#pragma once

// The program's memory, open files, environment and mappings kept from every other process of
// the same user, the PDF helper it starts included: the process is made undumpable, as password
// managers make theirs. The kernel then lets no process without the right to trace any process
// open its /proc entries or attach to it, and a crash writes no core file.
namespace velm::platform {

// Call first in main, before anything is read into memory. False when the kernel refused.
bool keepProcessPrivate();

} // namespace velm::platform
