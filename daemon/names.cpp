// The service's keys for paths.
