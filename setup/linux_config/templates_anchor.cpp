// Gives the templates library a unit of its own; the resources are its content.
