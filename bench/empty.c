/* Stands in for a platform library: loaded, relocated, and never called. */
