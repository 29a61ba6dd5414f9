// SPDX-License-Identifier: MIT
/* Stands in for a platform library: loaded, relocated, and never called.
 * ISO C asks for one declaration in a file; this one defines nothing. */
typedef int empty_library;
