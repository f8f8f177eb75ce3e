/*
 * Supplies one string of statements that sets up three tables, to be run as a whole before records
 * are written to them. Each table is defined ahead of its own fields. The tables refer to one
 * another by value: a suite carries exec_uid and a test carries suite_uid, both plain strings, so
 * these definitions declare no record links.
 */
#pragma once
// The tracker's three tables defined SCHEMAFULL, each field with the type the tracker writes:
// the engine's tests run the tracker's queries under it, the tracker's tests its actions.

namespace tracker_schema {

// Adjacent literals join into one text with nothing between them, so a statement added at the end
// needs a semicolon after the present last one. A test's duration is option<float> and may be
// absent, while execution and suite declare a plain float.
inline constexpr const char* kTrackerSchema =
    "DEFINE TABLE execution SCHEMAFULL;"
    "DEFINE FIELD uid ON execution TYPE string; DEFINE FIELD uuid ON execution TYPE string;"
    "DEFINE FIELD host ON execution TYPE string; DEFINE FIELD name ON execution TYPE string;"
    "DEFINE FIELD project_id ON execution TYPE string;"
    "DEFINE FIELD suites ON execution TYPE string; DEFINE FIELD comment ON execution TYPE string;"
    "DEFINE FIELD started ON execution TYPE datetime;"
    "DEFINE FIELD duration ON execution TYPE float; DEFINE FIELD status ON execution TYPE string;"
    "DEFINE FIELD cpu ON execution TYPE float; DEFINE FIELD mem_used ON execution TYPE int;"
    "DEFINE FIELD mem_total ON execution TYPE int; DEFINE FIELD disk_used ON execution TYPE int;"
    "DEFINE FIELD disk_total ON execution TYPE int;"
    "DEFINE TABLE suite SCHEMAFULL;"
    "DEFINE FIELD uid ON suite TYPE string; DEFINE FIELD exec_uid ON suite TYPE string;"
    "DEFINE FIELD name ON suite TYPE string; DEFINE FIELD status ON suite TYPE string;"
    "DEFINE FIELD started ON suite TYPE datetime; DEFINE FIELD duration ON suite TYPE float;"
    "DEFINE TABLE test SCHEMAFULL;"
    "DEFINE FIELD uid ON test TYPE string; DEFINE FIELD suite_uid ON test TYPE string;"
    "DEFINE FIELD name ON test TYPE string; DEFINE FIELD package ON test TYPE string;"
    "DEFINE FIELD status ON test TYPE string; DEFINE FIELD started ON test TYPE datetime;"
    "DEFINE FIELD actions ON test TYPE int; DEFINE FIELD duration ON test TYPE option<float>";

}  // namespace tracker_schema
