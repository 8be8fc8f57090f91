// Gives the default configurations library a unit of its own; the resources are its content.
